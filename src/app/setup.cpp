#include "app/setup.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "app/app_state.h"
#include "app/router.h"
#include "app/selftest.h"
#include "app/tray.h"
#include "create/open_upload.h"
#include "effects/fx_overlay.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/token_seal.h"
#include "ql/http_client.h"
#include "ql/runtime.h"
#include "ql/session.h"
#include "ql/url_text.h"

namespace app {

SetupEnv SetupEnv::from_process() {
  SetupEnv env;
  env.selftest_present = std::getenv("QL_SELFTEST") != nullptr;
  env.selftest = ql::env_text("QL_SELFTEST");
  env.api_base = ql::env_text("QL_API_BASE");
  env.api_ca = ql::env_text("QL_API_CA");
  env.data_home = platform::roaming_app_data_folder();
  env.desktop_pointer = true;
  return env;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir(const SetupEnv& env,
                                                                   const std::string& identifier) {
  if (!env.data_home) return std::unexpected("unknown path: the application-data folder");
  return *env.data_home / identifier;
}

std::expected<std::shared_ptr<AppState>, std::string> app_setup(Shell& shell, Router& router,
                                                                const config::AppConfig& config,
                                                                const SetupEnv& env) {
  auto dir = resolve_data_dir(env, config.identifier);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec || !std::filesystem::is_directory(*dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected(ql::AppError::io(ec).message());
  }

  auto state = std::make_shared<AppState>();
  state->data_dir = *dir;
  state->version = config.version;
  state->applied = load_state(*dir);
  remove_stale_reopen_folders(*dir);
  state->session =
      ql::SessionStore::load(*dir, ql::legacy_appdata_from_env(), platform::token_seal());
  state->selftest = env.selftest && !env.selftest->empty();

  const std::string short_ver = ql::short_version(state->version);
  state->api.base = ql::trim_api_base(env.api_base ? *env.api_base : config.default_api_base);
  ql::HttpClientOptions options{ql::user_agent_for(short_ver), std::chrono::seconds(15)};
  if (env.api_ca && !env.api_ca->empty()) {
    // A platform with a certificate authority of its own (the local sample platform).
    options.host_ca_host = ql::url_host(state->api.base);
    options.host_ca_file = *env.api_ca;
  }
  auto client = ql::HttpClient::create(std::move(options));
  if (!client) return std::unexpected(ql::AppError::network(client.error()).message());

  state->api.version = short_ver;
  state->api.client = std::move(*client);
  if (env.selftest && !env.selftest->empty()) state->selftest_mode = env.selftest;
  state->draft = new_draft();
  state->close_to_tray = true;

  router.set_state(state);

  if (env.desktop_pointer) {
    platform::attach_desktop_pointer([&shell](const std::string& theme, std::uint32_t size) {
      shell.follow_cursor_theme(theme, size);
    });
    // A new login has forgotten the pointer of the applied skin; put it back off the main
    // thread, in turn with the cursor commands.
    ql::Runtime::global().blocking_pool().post([state] {
      std::lock_guard lock(state->cursor_lock);
      platform::system_params().resume_cursors(state->applied_copy().has_value());
    });
  }

  create_app_tray(shell, router, *state,
                  {config.window_icon_png.begin(), config.window_icon_png.end()});
  follow_compositing(shell, router);
  if (state->selftest) {
    apply_selftest_test_overrides();
    start_selftest_watchdog(shell, *state->selftest_mode);
  }
  return state;
}

}  // namespace app
