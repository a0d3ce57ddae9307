// The parts of ql/fs.h that every operating system shares.
#include "ql/fs.h"

#include <charconv>
#include <optional>

#include "fs_os.h"

namespace ql {

namespace {

constexpr std::string_view kTempMark = ".tmp-";

// The process id of "<pid>-<more>", or nothing when the text has another form.
std::optional<long> leading_pid(std::string_view rest) {
  long pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc{} || end == rest.data() || end == rest.data() + rest.size() || *end != '-')
    return std::nullopt;
  return pid;
}

// The writer's process id in "<name>.tmp-<pid>-<random>", or nothing for other names.
std::optional<long> temp_writer(std::string_view entry, std::string_view target) {
  if (entry.size() <= target.size() + kTempMark.size() || !entry.starts_with(target) ||
      entry.substr(target.size(), kTempMark.size()) != kTempMark)
    return std::nullopt;
  return leading_pid(entry.substr(target.size() + kTempMark.size()));
}

}  // namespace

void remove_stale_temp_files(const std::filesystem::path& path) {
  const std::string target = path.filename().string();
  if (target.empty()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = temp_writer(name, target);
    if (!pid || process_running(*pid)) continue;
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) std::filesystem::remove(it->path(), e2);
  }
}

void remove_stale_scratch_folders(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!std::string_view(name).starts_with(prefix)) continue;
    const auto pid = leading_pid(std::string_view(name).substr(prefix.size()));
    if (!pid || process_running(*pid)) continue;
    std::error_code e2;
    // A link is never followed: only a real folder of the dead process goes.
    if (it->is_directory(e2) && !it->is_symlink(e2)) std::filesystem::remove_all(it->path(), e2);
  }
}

}  // namespace ql
