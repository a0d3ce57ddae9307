// The desktop configuration compiled into the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool create_at_start = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  std::string install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string identifier;  // names the data folder and keys the single-instance guard
  std::string default_api_base;
  std::vector<WindowConfig> windows;
  std::string csp;  // content security policy of the served pages
  UpdaterConfig updater;
  // The default window icon (PNG), also the tray's; empty when the build has none.
  std::span<const std::uint8_t> window_icon_png;
};

// Built once at start, before the application; immutable afterwards.
const AppConfig& build_context();

// The PNG drawn by scripts/make-icons.py, compiled in (config/icons/256x256.png).
std::span<const std::uint8_t> window_icon_png();

// Whether a window may call this one of the program's own commands: each window the commands
// its page uses. The sign-in window, which shows an outside site, may call none.
bool window_may_call(std::string_view label, std::string_view command);

}  // namespace config
