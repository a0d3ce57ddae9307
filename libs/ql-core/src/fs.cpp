#include "ql/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <random>
#include <string_view>

namespace ql {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::string_view kTempMark = ".tmp-";

bool process_running(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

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

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EISDIR, std::system_category()));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(std::error_code(EFBIG, std::system_category()));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = last_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = last_error();
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto e = last_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::close(fd) != 0) {
    auto e = last_error();
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto e = last_error();
    ::unlink(tmp.c_str());
    return e;
  }
  remove_stale_temp_files(path);
  return {};
}

}  // namespace ql
