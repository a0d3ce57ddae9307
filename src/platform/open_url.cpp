// The allow-list of the opener, shared by the Linux and Windows launchers.
#include "platform/open_url.h"

#include <cctype>
#include <string>

namespace app {

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = url[i];
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::expected<void, std::string> check_url_to_open(std::string_view url) {
  if (url == kPointerSettingsUrl) return {};
  if (!url_scheme_allowed(url))
    return std::unexpected("this address may not be opened: " + std::string(url));
  // Bytes from 0x80 up pass, so UTF-8 text is accepted; as signed char they would be negative and
  // count as below 0x20.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f)
      return std::unexpected("this address may not be opened: it holds control characters");
  return {};
}

}  // namespace app
