#include "platform/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(errno_text("cannot write the installer", errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      close(fd);
      return std::unexpected(errno_text("cannot write the installer", err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0)
    return std::unexpected(errno_text("cannot write the installer", errno));

  // Detached: a session of its own, no standard streams of ours (standard output carries the
  // self-test protocol). Here the installer has no modes; it runs as it is.
  (void)install_mode;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int f = 0; f < 3; ++f)
    posix_spawn_file_actions_addopen(&actions, f, "/dev/null", f == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(errno_text("cannot start the installer", rc));
  return {};
}

}  // namespace app::platform
