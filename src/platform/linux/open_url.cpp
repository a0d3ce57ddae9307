#include "platform/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <thread>

extern char** environ;

namespace app {

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = url[i];
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::expected<void, std::string> open_url_in_system(std::string_view url) {
  if (!url_scheme_allowed(url))
    return std::unexpected("this address may not be opened: " + std::string(url));
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f)
      return std::unexpected("this address may not be opened: it holds control characters");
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
