// The roaming application-data folder and the Windows version.
#include <windows.h>
// After windows.h: the known-folder declarations need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/system_info.h"

namespace app::platform {

std::optional<std::filesystem::path> roaming_app_data_folder() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path) out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

std::string os_version() {
  // RtlGetVersion answers the true version; GetVersionEx is capped by the manifest.
  using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return {};
  auto fn = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!fn) return {};
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (fn(&info) != 0) return {};
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

std::string system_name() {
  const std::string v = os_version();
  return v.empty() ? "Windows" : "Windows " + v;
}

}  // namespace app::platform
