#include "platform/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace app {

std::expected<void, std::string> open_url_in_system(std::string_view url) {
  if (auto ok = check_url_to_open(url); !ok) return ok;
  std::string arg(url);
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(std::string("cannot start xdg-open: ") + std::strerror(rc));
  // Reap the opener when it ends; it hands the address on and exits.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace app
