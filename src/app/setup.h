// Set-up: everything the program builds once the event loop is ready.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "ql/app_error.h"

namespace app {

struct AppState;
class Router;
class Shell;

// What set-up reads of the environment; tests fill it by hand.
struct SetupEnv {
  bool selftest_present = false;                   // QL_SELFTEST set in any form
  std::optional<std::string> selftest;             // QL_SELFTEST as Unicode text
  std::optional<std::string> api_base;             // QL_API_BASE as Unicode text
  std::optional<std::string> api_ca;               // QL_API_CA: a PEM file for the API host
  std::optional<std::filesystem::path> data_home;  // roaming application-data folder
  bool desktop_pointer = false;  // the cursor calls change the desktop's pointer (the program)
  static SetupEnv from_process();
};

// The roaming application-data folder joined with the identifier.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const SetupEnv& env,
                                                                   const std::string& identifier);

// Builds the AppState and registers it with the router. A failure is a display text.
std::expected<std::shared_ptr<AppState>, std::string> app_setup(Shell& shell, Router& router,
                                                                const config::AppConfig& config,
                                                                const SetupEnv& env);

struct CommandContext;
class Reply;

// The running program's version, platform and self-test flags.
Reply app_info(CommandContext& ctx);
// {labels: {cut, copy, paste, delete, selectAll}}: the labels of a text field's editing menu in
// the page's language, for every window from now on. Answers null.
Reply app_set_edit_labels(CommandContext& ctx);

}  // namespace app
