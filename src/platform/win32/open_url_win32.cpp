// Opening an address with the user's default handler on Windows.
#include <windows.h>
// After windows.h: ShellExecuteW needs its types.
#include <shellapi.h>

#include "platform/open_url.h"
#include "platform/win32/wide_text.h"

namespace app {

std::expected<void, std::string> open_url_in_system(std::string_view url) {
  if (auto ok = check_url_to_open(url); !ok) return ok;
  // The address is the file to open, never a command line: no cmd.exe is involved.
  const std::wstring wide = platform::widen(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc > 32) return {};
  return std::unexpected("cannot open the address (ShellExecute error " + std::to_string(rc) + ")");
}

}  // namespace app
