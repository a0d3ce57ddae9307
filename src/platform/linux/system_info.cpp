/*
 * Answers where the user's data goes and which system this is, from environment variables and
 * uname(). os_version() leaves the parsing to os_version_from_release(), which works on plain text
 * and asks the system nothing.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <cctype>

#include "ql/url_text.h"

namespace app::platform {

std::optional<std::filesystem::path> roaming_app_data_folder() {
  // XDG_DATA_HOME stands in for the roaming folder; a relative value is ignored.
  if (auto xdg = ql::env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
    return std::filesystem::path(*xdg);
  if (auto home = ql::env_text("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

// "6.8.0-45-generic" gives "6.8.0"; "6.1-rc3" stops at the '-' with two numbers and is padded to
// "6.1.0". Text that does not start with a digit gives an empty string, the same answer
// os_version() gives when uname() fails.
std::string os_version_from_release(const std::string& release) {
  // The first three numbers of the release, joined by '.'.
  std::string out;
  int numbers = 0;
  std::size_t i = 0;
  while (i < release.size() && numbers < 3) {
    if (!std::isdigit(static_cast<unsigned char>(release[i]))) break;
    std::size_t j = i;
    while (j < release.size() && std::isdigit(static_cast<unsigned char>(release[j]))) ++j;
    if (numbers) out += '.';
    out += release.substr(i, j - i);
    ++numbers;
    if (j >= release.size() || release[j] != '.') break;
    i = j + 1;
  }
  if (numbers == 0) return {};
  while (numbers < 3) {
    out += ".0";
    ++numbers;
  }
  return out;
}

std::string os_version() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return os_version_from_release(u.release);
}

std::string system_name() {
  struct utsname u {};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

}  // namespace app::platform
