// macOS cursor sets (.cape property lists) and the names that map their cursors to roles.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"
#include "skin/roles.h"

namespace skin {

// One usable item of the built-in macKeyList.json: a role and the identifier a .cape uses.
struct MacKey {
  CursorRole role = CursorRole::kArrow;
  std::string key_value;

  bool operator==(const MacKey&) const = default;
};

// The macOS cursor name ("Arrow", "Pointing", "WindowNS", ...) as a role; exact match.
std::optional<CursorRole> parse_mac_role(std::string_view name);

// The built-in list in file order; built once per process, then shared read-only.
const std::vector<MacKey>& load_mac_keys();

// Reads a .cape (XML or binary property list) into a validated skin of normalised states.
// Plain failures are import.badCape; normalisation and validation errors pass unchanged.
std::expected<Skin, ImportError> read_cape(std::span<const std::uint8_t> data);

}  // namespace skin
