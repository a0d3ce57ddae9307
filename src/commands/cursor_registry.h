// Registry and system-parameter routines of the cursor commands, the default-scheme restore,
// the pointer size and the cursor status.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "platform/registry.h"
#include "ql/app_error.h"

namespace app {

struct AppState;

// The registry stand-ins the routines use; tests may point them elsewhere.
struct CursorPlatform {
  platform::Registry* registry;
  platform::SystemParams* params;
  static CursorPlatform process();
};

std::expected<std::pair<platform::RegKey, platform::Disposition>, std::error_code> create_hkcu_key(
    const CursorPlatform& p, const std::string& subkey);
std::error_code set_registry_value(const CursorPlatform& p, const platform::RegKey& key,
                                   const std::string& name, const std::vector<std::uint8_t>& data,
                                   std::uint32_t type);
std::error_code set_registry_dword(const CursorPlatform& p, const platform::RegKey& key,
                                   const std::string& name, std::uint32_t value);
void close_registry_key(const CursorPlatform& p, const platform::RegKey& key);
// UTF-16 code units of the text followed by one 0 unit.
std::vector<std::uint16_t> to_wide_nul(const std::string& text);
// The same units as little-endian bytes: the data of a string value.
std::vector<std::uint8_t> wide_nul_bytes(const std::string& text);
// The system's message for an OS error, followed by " (os error N)".
std::string os_error_text(const std::error_code& e);

// Asks the system to reload the cursors, once with SPIF_SENDCHANGE and once more without;
// answers the message "系统没有接受光标刷新请求（...）" when both are refused.
std::expected<void, std::string> refresh_system_cursors(const CursorPlatform& p);

std::expected<void, ql::AppError> restore_default_cursors(const CursorPlatform& p);
std::expected<void, ql::AppError> set_cursor_size(const CursorPlatform& p, float scale);

// The size index 1..15 and pixel size for a scale.
struct CursorSize {
  std::uint32_t index;
  std::uint32_t pixels;
};
CursorSize cursor_size_for_scale(float scale);

// {"applied":...,"scale":...}: never fails.
std::string read_cursor_status(const CursorPlatform& p, AppState& state);
float read_cursor_scale(const CursorPlatform& p);

}  // namespace app
