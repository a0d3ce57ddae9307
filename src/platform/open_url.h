// Opening an address in the system's default handler, for the opener's open_url.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace app {

// Only http, https, mailto and tel addresses are opened (scheme compared case-insensitively).
bool url_scheme_allowed(std::string_view url);

// The system's mouse pointer settings: the one address off the allow-list that is opened (on
// Windows as it is; elsewhere as the desktop's mouse settings, where it has a program for them).
inline constexpr std::string_view kPointerSettingsUrl = "ms-settings:easeofaccess-mousepointer";

// Fails with the error text when the address may not be opened: a scheme off the allow-list
// (kPointerSettingsUrl alone excepted), or control characters in it. Shared by the launchers of
// every platform.
std::expected<void, std::string> check_url_to_open(std::string_view url);

// Checks the address (check_url_to_open), then hands it to the system's opener as its one
// argument (no shell in between). Answers the error text on failure.
std::expected<void, std::string> open_url_in_system(std::string_view url);

}  // namespace app
