// The POSIX side of ql/fs.h; fs_win32.cpp is the Windows side.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <random>
#include <string_view>

#include "fs_os.h"
#include "ql/fs.h"

namespace ql {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_running(long pid) {
  // kill() reads zero and negative ids as process groups, so they must not reach it.
  if (pid <= 0) return false;
  if (pid == current_process_id()) return true;
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
  // belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The error is taken before close(), which may overwrite errno.
    auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EISDIR, std::system_category()));
  }
  // Refuses an oversized file before anything is read or reserved; exactly max_bytes still passes.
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
    // Checked again on each piece, because a file can grow after fstat or report a size smaller
    // than its content.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Writes a sibling file and renames it over the target, so a reader sees the old content or the
// new, never a mixture. Up to the rename, each failure after the open removes the temporary file
// and leaves the target as it was.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto tmp = path;
  // The shape matters to remove_stale_temp_files, which reads the process id back:
  // "a.json.tmp-4242-77" belongs to process 4242.
  tmp += ".tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(rng());
  // O_EXCL fails on an existing name instead of reusing it. The mode, less the umask, becomes that
  // of the target after the rename.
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
  // Flushed before the rename, so that a crash cannot leave the final name on data that never
  // reached the disk.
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
  // Leftovers of dead writers go only after a successful replacement; files of this process are
  // skipped, as it counts as running.
  remove_stale_temp_files(path);
  return {};
}

std::error_code overwrite_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // O_TRUNC empties the file at once, so a failed write leaves it short; its permissions and owner
  // stay. O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return last_error();
  std::error_code e;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // An earlier write error is kept over one from close().
  if (::close(fd) != 0 && !e) e = last_error();
  return e;
}

void make_folder_private(const std::filesystem::path& dir) {
  // Only the user's own folder is tightened: a shared parent is not ours to change.
  struct stat st {};
  // Acts only when group or others hold some right: 0755 & 077 is 055, so it is tightened, while
  // 0700 gives 0 and is left alone.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) &&
      st.st_uid == ::geteuid())
    ::chmod(dir.c_str(), 0700);
}

}  // namespace ql
