#include "platform/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace app::platform {

std::string_view update_target() { return "linux-x86_64"; }

namespace {

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

std::filesystem::path temp_root() {
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') return t;
  return "/tmp";
}

// Starts the installer detached and removes its folder once it has ended (an installer may read
// its own file while it runs, as self-extracting ones do). A watcher process of its own, in a
// session of its own, waits for the installer, so neither outlives the other's purpose and
// this program may exit at once. Only async-signal-safe calls run after fork: this process has
// other threads.
std::expected<void, std::string> start_and_clean_up(const std::string& path,
                                                    const std::string& folder) {
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int report[2] = {-1, -1};  // the exec's failure, as an errno; closed by a successful exec
  if (null_in < 0 || null_out < 0 || pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {null_in, null_out, report[0], report[1]})
      if (fd >= 0) close(fd);
    unlink(path.c_str());
    rmdir(folder.c_str());
    return std::unexpected(errno_text("cannot start the installer", err));
  }
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  const pid_t first = fork();
  if (first == 0) {
    // The first child only makes the watcher and ends, so the watcher belongs to nobody here.
    close(report[0]);
    setsid();
    if (dup2(null_in, 0) < 0 || dup2(null_out, 1) < 0 || dup2(null_out, 2) < 0) _exit(127);
    const pid_t watcher = fork();
    if (watcher != 0) _exit(watcher < 0 ? 127 : 0);
    const pid_t installer = fork();
    if (installer <= 0) {
      if (installer == 0) execve(path.c_str(), argv, environ);
      const int err = errno;
      (void)!write(report[1], &err, sizeof err);
      if (installer == 0) _exit(127);
    }
    close(report[1]);
    if (installer > 0) {
      int status = 0;
      while (waitpid(installer, &status, 0) < 0 && errno == EINTR) {
      }
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
    _exit(0);
  }
  const int fork_err = errno;
  close(report[1]);
  close(null_in);
  close(null_out);
  if (first < 0) {
    close(report[0]);
    unlink(path.c_str());
    rmdir(folder.c_str());
    return std::unexpected(errno_text("cannot start the installer", fork_err));
  }
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // Nothing to read: the installer's exec succeeded (every copy of the write end is closed by
  // then). An errno: it failed, and the watcher has removed the folder.
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    unlink(path.c_str());
    rmdir(folder.c_str());
    return std::unexpected("cannot start the installer: no watcher process");
  }
  if (n == static_cast<ssize_t>(sizeof err))
    return std::unexpected(errno_text("cannot start the installer", err));
  return {};
}

}  // namespace

std::expected<void, std::string> start_installer(std::span<const std::uint8_t> bytes,
                                                 std::string_view file_name,
                                                 std::string_view install_mode) {
  // A fresh folder only this user can enter (mkdtemp makes it 0700), so nobody can swap the
  // file between the write and the start.
  std::string templ = (temp_root() / "lumetto-update-XXXXXX").string();
  if (!mkdtemp(templ.data()))
    return std::unexpected(errno_text("cannot create a folder for the installer", errno));
  const std::string path = templ + "/" + std::string(file_name);
  // A failure before the start leaves nothing behind.
  const auto failed = [&](int err) {
    unlink(path.c_str());
    rmdir(templ.c_str());
    return std::unexpected(errno_text("cannot write the installer", err));
  };
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return failed(err);
  }
  if (close(fd) != 0) return failed(errno);

  // Detached: a session of its own, no standard streams of ours (standard output carries the
  // self-test protocol). Here the installer has no modes; it runs as it is.
  (void)install_mode;
  return start_and_clean_up(path, templ);
}

}  // namespace app::platform
