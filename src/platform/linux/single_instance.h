// The single-instance guard: a Unix socket in a private (0700) folder under XDG_RUNTIME_DIR,
// keyed by the application identifier. The first process holds a lock file and listens; a
// later one connects, checks that the peer is the same user, asks it to show itself and ends.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace app {

class SingleInstance {
 public:
  // The private folder for the identifier: $XDG_RUNTIME_DIR/<identifier>, or, without a usable
  // XDG_RUNTIME_DIR, /tmp/<identifier>-<uid>.
  static std::filesystem::path folder_for(const std::string& identifier);

  struct HandedOver {};  // another instance runs and was asked to show itself
  // Answers the guard of the first instance, HandedOver in a later one, or an error text.
  static std::expected<std::variant<SingleInstance, HandedOver>, std::string> acquire(
      const std::filesystem::path& folder);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  // The listening socket (non-blocking); readable when a later start connects.
  int listen_fd() const { return listen_fd_; }
  // Takes one waiting connection. Answers true when it came from the same user and asked the
  // instance to show itself (the connection is acknowledged and closed either way).
  bool accept_one();
  // Gives the guard up and removes its socket and lock file (when the program ends, and before
  // a restart starts the next process).
  void release();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                 std::filesystem::path lock_path)
      : lock_fd_(lock_fd),
        listen_fd_(listen_fd),
        socket_path_(std::move(socket_path)),
        lock_path_(std::move(lock_path)) {}
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
};

}  // namespace app
