/*
 * Lets one process at a time hold a folder, and lets a later start hand over to it. The lock on a
 * file decides who is first; the winner then listens on a socket beside it, while the others
 * connect there, send a greeting and wait for the answer. The holder answers when it calls
 * accept_one, so it has to do so regularly or later starts give up. Both ends check that the other
 * runs as the same user. Ending the instance removes the socket before the lock, and the move
 * constructor passes on the duty to do so.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace app {

namespace {

// The newline ends a message for read_some. Both are sent and compared without the final zero
// byte, hence sizeof minus one: 5 bytes for the greeting, 3 for the answer.
constexpr char kHello[] = "show\n";
constexpr char kAck[] = "ok\n";

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The kernel supplies these credentials, so the peer can't choose them. A failed query counts as
// another user.
bool same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Reads up to n bytes, waiting at most timeout_ms in all.
std::string read_some(int fd, std::size_t n, int timeout_ms) {
  std::string out;
  // One deadline for the whole read: each round waits only for what is left, so a peer sending
  // single bytes can't stretch it. A timeout or a closed connection returns what has arrived, and
  // callers compare it with the full message.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[16];
    const ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
    if (out.back() == '\n') break;
  }
  return out;
}

std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error("cannot create " + folder.string()));
  // The folder may have existed already, so it is checked in either case. lstat does not follow a
  // symbolic link, so a link is refused even if it leads to a folder of this user.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0)
    return std::unexpected(os_error("cannot read " + folder.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return std::unexpected(folder.string() + " is not a folder of this user");
  // Any right for group or others is taken away: 0755 & 077 leaves 055, so the mode is set to
  // 0700.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(os_error("cannot make " + folder.string() + " private"));
  return {};
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The final zero must fit too: with Linux's 108 bytes, a path may have at most 107.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

std::filesystem::path SingleInstance::folder_for(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  // /tmp is shared, so the user's number keeps the folders apart: "app" for user 1000 gives
  // /tmp/app-1000.
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(getuid()));
}

std::expected<std::variant<SingleInstance, SingleInstance::HandedOver>, std::string>
SingleInstance::acquire(const std::filesystem::path& folder) {
  if (auto ok = private_folder(folder); !ok) return std::unexpected(ok.error());
  const auto lock_path = folder / "instance.lock";
  const auto socket_path = folder / "instance.sock";
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return std::unexpected("the socket path is too long");

  // An instance that ends removes its lock file while it still holds the lock, so a lock taken
  // on a file that is no longer the one at the path guards nothing: open the path again.
  int lock_fd = -1;
  int locked = -1;
  for (;;) {
    // The lock belongs to the open file, not to the process. Without O_CLOEXEC a program started
    // later would inherit it and keep the lock after this process has ended.
    lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(os_error("cannot open " + lock_path.string()));
    locked = flock(lock_fd, LOCK_EX | LOCK_NB);
    if (locked != 0) break;
    struct stat held {
    }, named{};
    // Device and inode tell whether the path still names the locked file. If inode 7 was locked
    // but the path now names inode 9, or nothing, the loop starts again.
    if (fstat(lock_fd, &held) == 0 && stat(lock_path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      break;
    close(lock_fd);
  }

  if (locked == 0) {
    // First instance: any socket left behind belongs to a process that has ended.
    unlink(socket_path.c_str());
    // Non-blocking, so accept_one returns at once when nobody is waiting.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      close(lock_fd);
      return std::unexpected(os_error("cannot create the instance socket"));
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
      // The text is made before the descriptors are closed, since close may change errno.
      std::string err = os_error("cannot listen on " + socket_path.string());
      close(fd);
      close(lock_fd);
      return std::unexpected(err);
    }
    return SingleInstance(lock_fd, fd, socket_path, lock_path);
  }
  close(lock_fd);
  if (errno != EWOULDBLOCK) return std::unexpected(os_error("cannot lock " + lock_path.string()));

  // A running instance holds the lock; it may still be binding its socket, so retry a while.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("cannot create a socket"));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!same_user(fd)) {
        close(fd);
        return std::unexpected("the running instance belongs to another user");
      }
      const bool sent = write(fd, kHello, sizeof kHello - 1) == sizeof kHello - 1;
      // A connection can succeed before the holder accepts it, so this wait also covers the time
      // until its next accept_one.
      const std::string ack = sent ? read_some(fd, sizeof kAck - 1, 3000) : "";
      close(fd);
      if (ack == kAck) return HandedOver{};
      return std::unexpected("the running instance did not answer");
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= end)
      return std::unexpected(os_error("cannot reach the running instance"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : lock_fd_(other.lock_fd_),
      listen_fd_(other.listen_fd_),
      socket_path_(std::move(other.socket_path_)),
      lock_path_(std::move(other.lock_path_)) {
  // Without this the moved-from object's destructor would close the descriptors and remove the
  // files of the live instance.
  other.lock_fd_ = other.listen_fd_ = -1;
}

SingleInstance::~SingleInstance() { release(); }

// The socket goes first, while the lock still keeps a successor from binding at that path;
// otherwise the unlink could remove the successor's socket. A second call does nothing.
void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    // Removed while still locked: a start that opened it meanwhile sees that it is gone.
    unlink(lock_path_.c_str());
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

// Handles at most one waiting connection. True means a start of the same user sent the greeting
// and the answer was written; a silent peer holds the caller up for about a second at most.
bool SingleInstance::accept_one() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool ok = same_user(fd);
  if (ok) {
    ok = read_some(fd, sizeof kHello - 1, 1000) == kHello;
    if (ok) ok = write(fd, kAck, sizeof kAck - 1) == sizeof kAck - 1;
  }
  close(fd);
  return ok;
}

}  // namespace app
