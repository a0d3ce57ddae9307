// Opening an address in the system's default handler, for the opener's open_url.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace app {

// Only http, https, mailto and tel addresses are opened (scheme compared case-insensitively).
bool url_scheme_allowed(std::string_view url);

// Checks the scheme, then starts the desktop's opener with the address as its one argument
// (no shell in between). Answers the error text on failure.
std::expected<void, std::string> open_url_in_system(std::string_view url);

}  // namespace app
