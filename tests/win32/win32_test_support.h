// Shared pieces of the Windows tests: telling Wine from Windows, a private registry key and a
// private temporary folder.
#pragma once

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

namespace app::testing {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string unique_suffix() {
  static std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(rng());
}

// A key of its own under HKEY_CURRENT_USER\Software\Lumetto Tests, removed with its values.
struct TestKey {
  std::string path = "Software\\Lumetto Tests\\" + unique_suffix();
  std::wstring wide() const { return std::wstring(path.begin(), path.end()); }
  ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, wide().c_str()); }
};

struct TestDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumetto-win-" + unique_suffix());
  TestDir() { std::filesystem::create_directories(path); }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace app::testing
