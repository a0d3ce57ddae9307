#include "app/setup.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/http_client.h"
#include "ql/session.h"

namespace app {

namespace {

// Only valid UTF-8 counts as Unicode text; anything else is treated as absent.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { n = 0; cp = c; }
    else if ((c >> 5) == 6) { n = 1; cp = c & 0x1F; }
    else if ((c >> 4) == 14) { n = 2; cp = c & 0x0F; }
    else if ((c >> 3) == 30) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;  // a sequence cut short by the end
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char d = s[i + k];
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

SetupEnv SetupEnv::from_process() {
  SetupEnv env;
  env.selftest_present = std::getenv("QL_SELFTEST") != nullptr;
  env.selftest = env_text("QL_SELFTEST");
  env.api_base = env_text("QL_API_BASE");
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    env.data_home = *xdg;
  } else if (auto home = env_text("HOME"); home && !home->empty()) {
    env.data_home = std::filesystem::path(*home) / ".local" / "share";
  }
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
  state->session = ql::SessionStore::load(*dir, ql::legacy_appdata_from_env());
  state->selftest = env.selftest && !env.selftest->empty();

  const std::string short_ver = ql::short_version(state->version);
  auto client = ql::HttpClient::create({ql::user_agent_for(short_ver), std::chrono::seconds(15)});
  if (!client) return std::unexpected(ql::AppError::network(client.error()).message());

  state->api.base = ql::trim_api_base(env.api_base ? *env.api_base : config.default_api_base);
  state->api.version = short_ver;
  state->api.client = std::move(*client);
  if (env.selftest && !env.selftest->empty()) state->selftest_mode = env.selftest;
  state->draft = new_draft();
  state->close_to_tray = true;

  router.set_state(state);
  return state;
}

}  // namespace app
