#include "platform/open_url.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace app {

namespace {

// Starts a program found on PATH with its arguments (no shell in between) and reaps it when it
// ends.
std::expected<void, std::string> spawn_detached(std::vector<std::string> argv_text) {
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest(path ? path : "");
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// The mouse settings of the desktops that have a program for them, the running desktop's first.
std::expected<void, std::string> open_pointer_settings() {
  struct Panel {
    const char* desktop;  // as XDG_CURRENT_DESKTOP names it
    std::vector<std::string> argv;
  };
  const Panel panels[] = {
      {"GNOME", {"gnome-control-center", "mouse"}},
      {"KDE", {"systemsettings", "kcm_mouse"}},
      {"XFCE", {"xfce4-mouse-settings"}},
      {"MATE", {"mate-mouse-properties"}},
      {"X-Cinnamon", {"cinnamon-settings", "mouse"}},
      {"LXQt", {"lxqt-config-input"}},
  };
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string desktop = current ? current : "";
  std::vector<const Panel*> order;
  for (const auto& p : panels)
    if (!desktop.empty() && desktop.find(p.desktop) != std::string::npos) order.push_back(&p);
  for (const auto& p : panels) order.push_back(&p);
  for (const Panel* p : order)
    if (on_path(p->argv[0])) return spawn_detached(p->argv);
  return std::unexpected("this desktop has no mouse settings to open");
}

}  // namespace

std::expected<void, std::string> open_url_in_system(std::string_view url) {
  if (auto ok = check_url_to_open(url); !ok) return ok;
  if (url == kPointerSettingsUrl) return open_pointer_settings();
  // The address is the opener's one argument, never a command line.
  return spawn_detached({"xdg-open", std::string(url)});
}

}  // namespace app
