// The WeChat sign-in window: WeChat's QR-connect page in a window of its own, whose
// navigation hook catches the redirect to the login callback and hands the code to `main`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/router.h"

namespace app {

class Shell;

inline constexpr std::string_view kWeChatWindow = "wechat-login";

struct LoginNavigation {
  bool allow = true;
  std::optional<std::string> code;  // set when the code is to be handed to `main`
};

// Decides one navigation of the sign-in window. `url` is normalised first; a navigation to
// `redirect` + "?…" with a non-empty first "code=" piece is caught, and its code is taken
// only when the "state=" piece equals the state the window was opened with.
LoginNavigation decide_login_navigation(std::string_view url, std::string_view redirect,
                                        std::string_view expected_state);

// The navigation hook: emits `wechat:code` to `main`, closes the window from a task of the
// runtime and cancels the navigation when a code is caught.
bool watch_login_navigation(Shell& shell, const std::string& url,
                            const std::string& expected_state);

void close_wechat_login_window(Shell& shell);

// Opens the window, or focuses it when it is open already.
Reply wechat_window_open(CommandContext& ctx);

// The state the open sign-in window was built with (the self-test sends it back).
std::optional<std::string> wechat_window_state();

}  // namespace app
