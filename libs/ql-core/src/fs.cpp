// The parts of ql/fs.h that every operating system shares.
#include "ql/fs.h"

#include <charconv>
#include <optional>

#include "fs_os.h"

namespace ql {

namespace {

constexpr std::string_view kTempMark = ".tmp-";

// The writer's process id in "<name>.tmp-<pid>-<random>", or nothing for other names.
std::optional<long> temp_writer(std::string_view entry, std::string_view target) {
  if (entry.size() <= target.size() + kTempMark.size() || !entry.starts_with(target) ||
      entry.substr(target.size(), kTempMark.size()) != kTempMark)
    return std::nullopt;
  const auto rest = entry.substr(target.size() + kTempMark.size());
  long pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc{} || end == rest.data() || end == rest.data() + rest.size() || *end != '-')
    return std::nullopt;
  return pid;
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

}  // namespace ql
