// The current user's registry hive and the cursor system calls, behind one small interface.
// Windows: the real API (platform/win32). Here: a file-backed store and a stand-in for the
// system-parameter calls (platform/linux), with failures that tests can inject.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace app::platform {

// Registry value types, with the Windows codes.
enum RegType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegMultiSz = 7,
  kRegQword = 11,
};

struct RegValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
};

// An open key of HKEY_CURRENT_USER. Closing is explicit (close_registry_key) as on Windows.
struct RegKey {
  std::uintptr_t handle = 0;
  bool predefined = false;  // the root itself: never closed
};

enum class Disposition { CreatedNew, OpenedExisting };

class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the subkey of HKEY_CURRENT_USER when missing, opens it otherwise.
  virtual std::expected<std::pair<RegKey, Disposition>, std::error_code> create_key(
      const std::string& subkey) = 0;
  // An empty name addresses the key's default value.
  virtual std::error_code set_value(const RegKey& key, const std::string& name, std::uint32_t type,
                                    const std::vector<std::uint8_t>& data) = 0;
  // A missing value is the error "not found" (is_not_found).
  virtual std::expected<RegValue, std::error_code> query_value(const RegKey& key,
                                                               const std::string& name) = 0;
  virtual std::error_code delete_value(const RegKey& key, const std::string& name) = 0;
  virtual void close_key(const RegKey& key) = 0;
};

// The cursor-related system-parameter calls. Each answers success or the last error.
class SystemParams {
 public:
  virtual ~SystemParams() = default;
  // SPI_SETCURSORS with the given fWinIni flags.
  virtual std::error_code reload_cursors(std::uint32_t win_ini) = 0;
  // SPI_SETCURSORSIZE (0x2029): the pointer size in pixels with the given fWinIni flags.
  virtual std::error_code set_cursor_size(std::uint32_t size, std::uint32_t win_ini) = 0;
  // At start-up, with whether the state says a skin is applied: brings the desktop's pointer
  // back in line with the cursor values where the system does not keep it so by itself.
  virtual void resume_cursors(bool skin_applied) {}
};

bool is_not_found(const std::error_code& e);

// The process-wide instances (the file-backed stand-ins here).
Registry& registry();
SystemParams& system_params();

// The cursor theme and size in force on the desktop after a change ("" for no theme).
using CursorThemeListener = std::function<void(const std::string& theme, std::uint32_t size)>;

// Called once by the program that runs on a desktop: from then on the stand-in's cursor reload
// and size call also change the desktop's pointer (Windows' own calls always do). The listener
// hears of every change, for a toolkit of the program's own that keeps the theme it started
// with (GDK on X11).
void attach_desktop_pointer(CursorThemeListener on_theme = {});

}  // namespace app::platform
