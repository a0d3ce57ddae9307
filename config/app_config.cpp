#include "config/app_config.h"

#include <algorithm>
#include <iterator>

namespace config {

namespace {

AppConfig make() {
  AppConfig c;
  c.product_name = "Lumetto";
  c.version = "2.0.0-alpha.22";
  c.description = "Lumetto桌面客户端";
  c.package_name = "quillon";
  c.identifier = "com.lumetto.desktop";
  c.default_api_base = "https://api.lumetto.com/api";
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = c.product_name;
  main.width = 1240;
  main.height = 820;
  main.min_width = 1024;
  main.min_height = 700;
  main.center = true;
  main.resizable = true;
  main.decorations = false;  // the page draws its own title bar
  main.create_at_start = true;
  c.windows.push_back(main);
  c.csp =
      "default-src 'self'; "
      "img-src 'self' data: blob: skin: http://skin.localhost skin://localhost https:; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; "
      "connect-src 'self' ipc: http://ipc.localhost ipc://localhost; "
      "frame-ancestors 'none'";
  c.updater.endpoints = {"https://update.lumetto.com/desktop/latest.json"};
  // The maker's release key (minisign public-key file, base64); QL_UPDATE_PUBKEY replaces it.
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTg5NkM1RUFCQTQxM0E2MgpSV1JpT2tHNjZz"
      "V1dHRFVPZUkwOHdFYnB3d3owN2tra21YcjMzelhuNVpHOGlHQU9uZnorVzFwcQo=";
  c.updater.install_mode = "passive";
  c.window_icon_png = window_icon_png();
  return c;
}

}  // namespace

const AppConfig& build_context() {
  static const AppConfig config = make();
  return config;
}

namespace {

// The overlay's page reads the effects configuration and answers the self-test probe; the
// main page uses every other command, and not the overlay's report.
constexpr std::string_view kOverlayCommands[] = {"fx_current", "selftest_overlay"};

}  // namespace

bool window_may_call(std::string_view label, std::string_view command) {
  if (label == "fx-overlay")
    return std::find(std::begin(kOverlayCommands), std::end(kOverlayCommands), command) !=
           std::end(kOverlayCommands);
  return label == "main" && command != "selftest_overlay";
}

}  // namespace config
