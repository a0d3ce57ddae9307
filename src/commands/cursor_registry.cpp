/*
 * Puts the default cursor scheme and the pointer size into the current user's registry, asks the
 * system to apply them, and reads the size back as a scale. Its functions reach the system through
 * the two pointers in CursorPlatform, so a caller decides which registry is used. Text passes
 * through to_wide_nul and wide_nul_bytes to become the bytes of a string value. Restoring the
 * scheme writes the values first and refreshes last, so the reload sees a complete scheme. A write
 * that fails ends the work and leaves the values written before it in place.
 */
#include "commands/cursor_registry.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/app_state.h"
#include "app/state_file.h"
#include "ql/json.h"

namespace app {

using platform::RegKey;

namespace {

constexpr const char* kCursorsKey = "Control Panel\\Cursors";
constexpr const char* kAccessibilityKey = "Software\\Microsoft\\Accessibility";
// Flag bits of SystemParametersInfo, joined with |. This one broadcasts the change to running
// windows; the next stores the setting in the user's profile.
constexpr std::uint32_t kSendChange = 2;
constexpr std::uint32_t kUpdateIniFile = 1;

// One registry value and its file name inside the Cursors folder. A null file still writes the
// value, as empty text, whereas a named file that is not on disk gets its value deleted.
struct DefaultRow {
  const char* value;
  const char* file;  // nullptr: written empty
};

// The Windows Aero scheme, in the order of writing.
constexpr DefaultRow kDefaultScheme[] = {
    {"Arrow", "aero_arrow.cur"},
    {"Help", "aero_helpsel.cur"},
    {"AppStarting", "aero_working.ani"},
    {"Wait", "aero_busy.ani"},
    {"Crosshair", nullptr},
    {"IBeam", nullptr},
    {"NWPen", "aero_pen.cur"},
    {"No", "aero_unavail.cur"},
    {"SizeNS", "aero_ns.cur"},
    {"SizeWE", "aero_ew.cur"},
    {"SizeNWSE", "aero_nwse.cur"},
    {"SizeNESW", "aero_nesw.cur"},
    {"SizeAll", "aero_move.cur"},
    {"UpArrow", "aero_up.cur"},
    {"Hand", "aero_link.cur"},
    {"Pin", "aero_pin.cur"},
    {"Person", "aero_person.cur"},
};

}  // namespace

CursorPlatform CursorPlatform::process() {
  return {&platform::registry(), &platform::system_params()};
}

std::expected<std::pair<RegKey, platform::Disposition>, std::error_code> create_hkcu_key(
    const CursorPlatform& p, const std::string& subkey) {
  return p.registry->create_key(subkey);
}

std::error_code set_registry_value(const CursorPlatform& p, const RegKey& key,
                                   const std::string& name, const std::vector<std::uint8_t>& data,
                                   std::uint32_t type) {
  return p.registry->set_value(key, name, type, data);
}

std::error_code set_registry_dword(const CursorPlatform& p, const RegKey& key,
                                   const std::string& name, std::uint32_t v) {
  // Shifting out the bytes lowest first gives the little-endian layout of REG_DWORD whatever the
  // host's byte order: 2 becomes 02 00 00 00.
  std::vector<std::uint8_t> data{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 24)};
  return p.registry->set_value(key, name, platform::kRegDword, data);
}

void close_registry_key(const CursorPlatform& p, const RegKey& key) {
  if (key.predefined) return;
  p.registry->close_key(key);
}

// The top bits of the lead byte choose a length of 1 to 4 bytes. A sequence cut short by the end
// of the text fails its length test and falls to the last branch, where one byte is consumed at a
// time, so the loop moves forward on malformed input too.
std::vector<std::uint16_t> to_wide_nul(const std::string& text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < text.size()) {
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < text.size()) {
      cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
           (text[i + 3] & 0x3F);
      n = 4;
    } else {
      cp = 0xFFFD;  // our texts are UTF-8; a stray byte becomes the replacement character
      n = 1;
    }
    // Code points above the 16-bit range need a surrogate pair. For U+1F600 the remainder is
    // 0xF600; its high ten bits give 0xD83D and its low ten bits 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
    i += n;
  }
  out.push_back(0);
  return out;
}

// Registry string data counts its terminator, so the zero unit is included: "A" becomes 41 00 00
// 00.
std::vector<std::uint8_t> wide_nul_bytes(const std::string& text) {
  auto units = to_wide_nul(text);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (auto u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string os_error_text(const std::error_code& e) {
  return e.message() + " (os error " + std::to_string(e.value()) + ")";
}

std::expected<void, std::string> refresh_system_cursors(const CursorPlatform& p) {
  if (!p.params->reload_cursors(kSendChange)) return {};
  // Reached only when the broadcasting call was refused. If this one fails too, its error is the
  // one reported and the first is dropped.
  auto e = p.params->reload_cursors(0);
  if (!e) return {};
  return std::unexpected("系统没有接受光标刷新请求（" + os_error_text(e) + "）");
}

std::expected<void, ql::AppError> restore_default_cursors(const CursorPlatform& p) {
  auto key = create_hkcu_key(p, kCursorsKey);
  if (!key) return std::unexpected(ql::AppError::io(key.error()));
  const RegKey k = key->first;
  // Failures after the key is open leave through here, which closes the key before the error is
  // returned.
  auto fail = [&](std::error_code e) {
    close_registry_key(p, k);
    return std::unexpected(ql::AppError::io(e));
  };
  // Without SystemRoot the folder stays unset, and every row that names a file then has its value
  // deleted.
  std::optional<std::filesystem::path> folder;
  if (const char* root = std::getenv("SystemRoot"))
    folder = std::filesystem::path(root) / "Cursors";
  for (const auto& row : kDefaultScheme) {
    if (!row.file) {
      if (auto e = set_registry_value(p, k, row.value, wide_nul_bytes(""), platform::kRegExpandSz))
        return fail(e);
      continue;
    }
    // The error_code overload keeps the file test from throwing; a path that cannot be examined
    // counts as a missing file.
    std::error_code ec;
    if (folder && std::filesystem::is_regular_file(*folder / row.file, ec)) {
      // The variable is stored unexpanded, which is why the type is REG_EXPAND_SZ. The expanded
      // folder above serves only to test that the file exists.
      const std::string text = std::string("%SystemRoot%\\cursors\\") + row.file;
      if (auto e =
              set_registry_value(p, k, row.value, wide_nul_bytes(text), platform::kRegExpandSz))
        return fail(e);
    } else if (auto e = p.registry->delete_value(k, row.value); e && !platform::is_not_found(e)) {
      // A value that was already absent is the wanted result, so not-found does not get here.
      return fail(e);
    }
  }
  if (auto e = set_registry_value(p, k, "", wide_nul_bytes("@main.cpl,-1020"), platform::kRegSz))
    return fail(e);
  if (auto e = set_registry_dword(p, k, "Scheme Source", 2)) return fail(e);
  // The outcome is held until the key is closed. A refused refresh is reported as an error
  // although the new values are already in the registry.
  auto refreshed = refresh_system_cursors(p);
  close_registry_key(p, k);
  if (!refreshed) return std::unexpected(ql::AppError::cursor(refreshed.error()));
  return {};
}

// Snaps a scale to steps of 16 pixels, where scale 1 is 32 pixels. A scale of 1.3 gives px 42,
// then (42 + 8) / 16 - 1 = 2, which is 48 pixels; 1.2 gives px 38, index 1 and 32 pixels.
CursorSize cursor_size_for_scale(float scale) {
  // NaN compares false both ways: it ends up at the smallest size.
  float s = scale;
  if (!(s >= 1.0f)) s = 1.0f;
  if (s > 8.0f) s = 8.0f;
  const auto px = static_cast<std::int64_t>(std::round(static_cast<double>(s) * 32.0));
  // Adding half a step before the integer division rounds to the nearest step. Scales 1 and 8 land
  // on 1 and 15, the ends of the index range.
  std::int64_t index = (px + 8) / 16 - 1;
  if (index > 15) index = 15;
  if (index < 1) index = 1;
  return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(16 * index + 16)};
}

std::expected<void, ql::AppError> set_cursor_size(const CursorPlatform& p, float scale) {
  const CursorSize size = cursor_size_for_scale(scale);
  // A set error code means refusal, so the second call, without the broadcast, runs only after the
  // first was refused.
  if (auto e = p.params->set_cursor_size(size.pixels, kUpdateIniFile | kSendChange)) {
    if (auto e2 = p.params->set_cursor_size(size.pixels, kUpdateIniFile)) {
      return std::unexpected(
          ql::AppError::cursor("系统没有接受指针大小（" + os_error_text(e2) + "）"));
    }
  }
  // The index is recorded only once the system has taken the size. A registry failure from here on
  // is returned with the new size already in effect.
  auto key = create_hkcu_key(p, kAccessibilityKey);
  if (!key) return std::unexpected(ql::AppError::io(key.error()));
  auto e = set_registry_dword(p, key->first, "CursorSize", size.index);
  close_registry_key(p, key->first);
  if (e) return std::unexpected(ql::AppError::io(e));
  return {};
}

// Falls back to 1.0 when the key, the value, its length, its type or its range is not as expected.
// The key is opened with the create routine, so reading can also create it.
float read_cursor_scale(const CursorPlatform& p) {
  auto key = create_hkcu_key(p, kCursorsKey);
  if (!key) return 1.0f;
  auto v = p.registry->query_value(key->first, "CursorBaseSize");
  close_registry_key(p, key->first);
  if (!v || v->data.size() != 4) return 1.0f;
  const auto& d = v->data;
  std::uint32_t n;
  // The value's type decides the byte order: 48 is 30 00 00 00 as a plain DWORD and 00 00 00 30 as
  // a big-endian one. The top byte is widened to unsigned first, so shifting it by 24 cannot reach
  // a sign bit.
  if (v->type == platform::kRegDword) {
    n = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
  } else if (v->type == platform::kRegDwordBigEndian) {
    n = d[3] | (d[2] << 8) | (d[1] << 16) | (static_cast<std::uint32_t>(d[0]) << 24);
  } else {
    return 1.0f;
  }
  // These bounds are the pixel sizes of scales 1 and 8, the span cursor_size_for_scale produces. A
  // stored 48 reads back as 1.5.
  if (n < 32 || n > 256) return 1.0f;
  return static_cast<float>(n) / 32.0f;
}

std::string read_cursor_status(const CursorPlatform& p, AppState& state) {
  const float scale = read_cursor_scale(p);
  const auto applied = state.applied_copy();
  return "{\"applied\":" + write_applied_json(applied) +
         ",\"scale\":" + ql::dump_compact(ql::json_f32(scale)) + "}";
}

}  // namespace app
