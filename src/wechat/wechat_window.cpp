/*
 * Runs the QR sign-in in an external window. Opening it builds the address around a state value,
 * and the navigation hook then tests where the window goes against the redirect address and that
 * state. A match sends the code to `main` and closes the window from a runtime task. The hook
 * compares with its own copy of the state; `open_state`, under `state_mu`, is the copy other
 * callers read.
 */
#include "wechat/wechat_window.h"

#include <mutex>
#include <vector>

#include "platform/shell.h"
#include "ql/http_client.h"
#include "ql/json.h"
#include "ql/runtime.h"
#include "ql/wechat.h"

namespace app {

namespace {
std::mutex state_mu;
std::optional<std::string> open_state;

// Cuts at `&` and `#` alike, so a fragment is searched like the query. Empty pieces are kept:
// "a=1&&b#c" gives "a=1", "", "b", "c". The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    const auto j = s.find_first_of("&#", i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}
}  // namespace

LoginNavigation decide_login_navigation(std::string_view url, std::string_view redirect,
                                        std::string_view expected_state) {
  auto normal = ql::normalize_url(url);
  if (!normal) return {};
  const std::string_view text = *normal;
  if (text.size() < redirect.size() || text.substr(0, redirect.size()) != redirect) return {};
  const std::string_view rest = text.substr(redirect.size());
  // The prefix test alone would also take a longer path: for a redirect ending in "/cb",
  // "/cbx?code=1" passes it and is let through here as an ordinary page.
  if (rest.empty() || rest[0] != '?') return {};
  const auto pieces = split_pieces(rest.substr(1));
  std::optional<std::string_view> code;
  for (auto p : pieces) {
    if (p.starts_with("code=")) {
      code = p.substr(5);
      break;
    }
  }
  if (!code || code->empty()) return {};
  // The code counts only for the sign-in this window started: a callback with another state
  // (or none) is not loaded and not taken.
  std::optional<std::string_view> state;
  for (auto p : pieces) {
    if (p.starts_with("state=")) {
      state = p.substr(6);
      break;
    }
  }
  if (!state || *state != expected_state) return {false, std::nullopt};
  return {false, std::string(*code)};
}

void close_wechat_login_window(Shell& shell) {
  if (shell.window_exists(kWeChatWindow)) shell.destroy_window(kWeChatWindow);
  std::lock_guard lock(state_mu);
  open_state.reset();
}

bool watch_login_navigation(Shell& shell, const std::string& url,
                            const std::string& expected_state) {
  const auto d = decide_login_navigation(url, ql::wechat_redirect_url(), expected_state);
  if (d.code) {
    (void)shell.emit_to("main", "wechat:code", ql::json_quote(*d.code));
    // The hook runs inside the web view's own policy signal, so destroying the window here would
    // pull the view from under it. The task keeps only a pointer, so the shell must outlive it.
    Shell* s = &shell;
    ql::Runtime::global().spawn([s] { close_wechat_login_window(*s); });
  }
  return d.allow;
}

std::optional<std::string> wechat_window_state() {
  std::lock_guard lock(state_mu);
  return open_state;
}

Reply wechat_window_open(CommandContext& ctx) {
  Shell& shell = ctx.shell;
  if (shell.window_exists(kWeChatWindow)) {
    (void)shell.focus_window(kWeChatWindow);
    return Reply::null();
  }
  std::string state = ql::wechat_state();
  auto url = ql::normalize_url(ql::wechat_qr_url(state));
  if (!url) return ql::AppError::other("bad wechat url");

  WindowOptions window_options;
  window_options.label = std::string(kWeChatWindow);
  window_options.url = *url;
  window_options.external = true;
  window_options.title = "微信登录";
  window_options.width = 420;
  window_options.height = 540;
  window_options.resizable = false;
  window_options.center = true;
  Shell* s = &shell;
  window_options.on_navigation = [s, state](const std::string& nav) {
    return watch_login_navigation(*s, nav, state);
  };
  {
    // Stored before the window exists, so whoever sees the window also finds its state; a failed
    // creation clears it again.
    std::lock_guard lock(state_mu);
    open_state = state;
  }
  if (auto made = shell.create_window(window_options); !made) {
    std::lock_guard lock(state_mu);
    open_state.reset();
    return ql::AppError::other("wechat window: " + made.error());
  }
  return Reply::null();
}

}  // namespace app
