// HKEY_CURRENT_USER and the cursor system-parameter calls on Windows.
// Built only by the Windows build; the Linux build uses platform/linux/registry_store.cpp.
#include <windows.h>

#include <string>

#include "platform/registry.h"
#include "platform/win32/wide_text.h"

namespace app::platform {

namespace {

// Registry calls return their error code directly instead of through GetLastError. The system
// category makes the code comparable in is_not_found.
std::error_code win_error(LSTATUS status) {
  return {static_cast<int>(status), std::system_category()};
}

HKEY as_hkey(const RegKey& key) { return reinterpret_cast<HKEY>(key.handle); }

class WinRegistry : public Registry {
 public:
  // Opens the key under HKEY_CURRENT_USER or creates it, missing parent keys included. The handle
  // in the answer belongs to the caller, who gives it back through close_key; predefined is false
  // so that close_key really closes it.
  std::expected<std::pair<RegKey, Disposition>, std::error_code> create_key(
      const std::string& subkey) override {
    HKEY out = nullptr;
    DWORD disp = 0;
    std::wstring wide = widen(subkey);
    LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &out, &disp);
    if (st != ERROR_SUCCESS) return std::unexpected(win_error(st));
    RegKey key{reinterpret_cast<std::uintptr_t>(out), false};
    return std::pair{
        key, disp == REG_CREATED_NEW_KEY ? Disposition::CreatedNew : Disposition::OpenedExisting};
  }

  // The bytes are stored as they come, with no conversion by type: for a string type, data must
  // already hold UTF-16 text with its closing NUL.
  std::error_code set_value(const RegKey& key, const std::string& name, std::uint32_t type,
                            const std::vector<std::uint8_t>& data) override {
    std::wstring wide = widen(name);
    LSTATUS st = RegSetValueExW(as_hkey(key), wide.c_str(), 0, type, data.data(),
                                static_cast<DWORD>(data.size()));
    return st == ERROR_SUCCESS ? std::error_code() : win_error(st);
  }

  std::expected<RegValue, std::error_code> query_value(const RegKey& key,
                                                       const std::string& name) override {
    std::wstring wide = widen(name);
    // Most values fit the first buffer. For one of 5000 bytes the call answers ERROR_MORE_DATA and
    // sets size to 5000, the buffer grows and the query runs again. It is a loop because the value
    // can grow between two calls.
    std::vector<std::uint8_t> buf(2048);
    for (;;) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(buf.size());
      LSTATUS st = RegQueryValueExW(as_hkey(key), wide.c_str(), nullptr, &type, buf.data(), &size);
      if (st == ERROR_MORE_DATA) {
        buf.resize(size);
        continue;
      }
      if (st != ERROR_SUCCESS) return std::unexpected(win_error(st));
      // Cuts the buffer to the bytes really read, so a 4-byte DWORD value does not come back as
      // 2048 bytes.
      buf.resize(size);
      return RegValue{type, std::move(buf)};
    }
  }

  // A missing value is reported as an error too; callers can tell it apart with is_not_found.
  std::error_code delete_value(const RegKey& key, const std::string& name) override {
    std::wstring wide = widen(name);
    LSTATUS st = RegDeleteValueW(as_hkey(key), wide.c_str());
    return st == ERROR_SUCCESS ? std::error_code() : win_error(st);
  }

  void close_key(const RegKey& key) override {
    // The predefined root handles are never closed.
    if (key.predefined) return;
    HKEY h = as_hkey(key);
    // The roots are fixed numbers, 0x80000000 to 0x80000007 in their low 32 bits, so an unsigned
    // range test finds them even when predefined was not set.
    if (reinterpret_cast<ULONG_PTR>(h) >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
        reinterpret_cast<ULONG_PTR>(h) <=
            reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER_LOCAL_SETTINGS))
      return;
    // The two performance-text roots lie outside that run of values.
    if (h == HKEY_PERFORMANCE_TEXT || h == HKEY_PERFORMANCE_NLSTEXT) return;
    RegCloseKey(h);
  }
};

class WinSystemParams : public SystemParams {
 public:
  // Makes Windows load the system cursors anew from the user's registry settings, so the values
  // have to be written before this call. win_ini goes through unchanged and decides whether the
  // change is saved and broadcast.
  std::error_code reload_cursors(std::uint32_t win_ini) override {
    if (SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, win_ini)) return {};
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
  // The size is widened to pointer width before the cast, which keeps its value in a 64-bit
  // process.
  std::error_code set_cursor_size(std::uint32_t size, std::uint32_t win_ini) override {
    // The size travels in the pointer parameter itself.
    if (SystemParametersInfoW(0x2029, 0, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(size)),
                              win_ini))
      return {};
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
};

}  // namespace

// Both parts must match: the number 2 in another category is a different error.
// ERROR_PATH_NOT_FOUND (3) does not count.
bool is_not_found(const std::error_code& e) {
  return e.value() == ERROR_FILE_NOT_FOUND && e.category() == std::system_category();
}

// Built on the first call and kept until the process ends, so callers may hold the reference.
Registry& registry() {
  static WinRegistry reg;
  return reg;
}

SystemParams& system_params() {
  static WinSystemParams sp;
  return sp;
}

// Windows changes its pointer in the calls themselves, the program's windows included.
void attach_desktop_pointer(CursorThemeListener) {}

}  // namespace app::platform
