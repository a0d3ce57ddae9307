// The Xcursor theme made from the cursor values of the registry stand-in: which X cursor names
// each role answers, the images at every size the desktop may ask for, and the theme folder
// on disk. No display is needed here; desktop_pointer.h puts the theme on the screen.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "skin/model.h"
#include "skin/roles.h"

namespace app::platform {

// One role of Control Panel\Cursors and the names X toolkits load it by. The first name is
// the theme's file; the others are links to it.
struct XCursorRole {
  std::string_view value;  // registry value name
  skin::CursorRole role;
  std::vector<std::string_view> names;
};

// The roles with an X counterpart, in registry order (Pin and Person have none).
const std::vector<XCursorRole>& x_cursor_roles();

// The base size and the standard sizes themes carry, ascending, without repeats.
std::vector<std::uint32_t> theme_sizes(std::uint32_t base);

// Premultiplied ARGB, as Xcursor and XFixes keep images.
std::uint32_t premultiplied_argb(const std::uint8_t* rgba);

// A cursor at one size: every frame square of that side, the hotspot scaled with the image.
struct SizedCursor {
  std::uint32_t size = 0;
  std::vector<skin::Frame> frames;
  skin::Hotspot hotspot;
  std::uint32_t frame_ms = 0;
};

// The state scaled to `size` (the way the theme writes it).
SizedCursor cursor_at_size(const skin::StateData& state, std::uint32_t size);

// Decodes the bytes of a cursor file with skin-core for the role (the file's name gives the
// format). The error names the file and the cause.
std::expected<skin::StateData, std::string> decode_cursor_state(std::string_view bytes,
                                                                const std::filesystem::path& file,
                                                                skin::CursorRole role);

// What the theme is made of: the decoded state of every covered role.
struct ThemeSource {
  std::string name;                  // lumetto-<skin id>
  std::string inherits;              // the theme uncovered names fall back to
  std::vector<std::uint32_t> sizes;  // theme_sizes of the base size
  std::map<skin::CursorRole, skin::StateData> states;
  std::string fingerprint;  // theme_fingerprint of the files, the sizes and `inherits`
};

// What a written theme carries in its index.theme to say what it was made from: the files as
// (value name, bytes), the sizes and the inherited theme.
std::string theme_fingerprint(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::vector<std::uint32_t>& sizes, std::string_view inherits);

// The fingerprint recorded in a written theme's index.theme; empty when none.
std::string written_fingerprint(const std::filesystem::path& theme_dir);

// Writes the theme under `icons` as `source.name`: built beside under a temporary name and
// swapped in with one rename, so the folder is always a whole theme.
std::error_code write_theme(const std::filesystem::path& icons, const ThemeSource& source);

// The Xcursor file of a role (all sizes, all frames) written on its own.
std::error_code write_cursor_file(const std::filesystem::path& file, const skin::StateData& state,
                                  std::span<const std::uint32_t> sizes);

// Removes every generated theme under `icons` but `keep` (and leftovers of killed writers).
void remove_generated_themes(const std::filesystem::path& icons, std::string_view keep);

// True for the names of generated themes (lumetto-...).
bool is_generated_theme(std::string_view name);

// The skin id a pack folder's name carries ("abc_1-1700000000000" gives "abc_1").
std::string skin_id_of_folder(std::string_view folder);

}  // namespace app::platform
