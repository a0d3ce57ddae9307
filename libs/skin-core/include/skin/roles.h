// The 21 cursor roles of a skin: their keys, registry value names and order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace skin {

// Stored in one byte; the enumerator order is the order of every map keyed by role.
enum class CursorRole : std::uint8_t {
  kArrow = 0,
  kHelp,
  kAppStarting,
  kWait,
  kCrosshair,
  kIbeam,
  kPen,
  kNo,
  kNs,
  kWe,
  kNwse,
  kNesw,
  kMove,
  kUp,
  kHand,
  kPin,
  kPerson,
  kCopy,
  kZoomIn,
  kZoomOut,
  kAlias,
};

inline constexpr std::size_t kRoleCount = 21;

// Every role in its fixed order, arrow to alias.
extern const std::array<CursorRole, kRoleCount> kAllRoles;

constexpr std::size_t role_index(CursorRole role) { return static_cast<std::size_t>(role); }

// The role's key ("arrow", "appStarting", ...).
std::string_view role_key(CursorRole role);

// Exact, case-sensitive match against the 21 keys; no trimming, no aliases.
std::optional<CursorRole> parse_role_key(std::string_view text);

// The Windows registry value name of roles 0..16; none for copy, zoomIn, zoomOut and alias.
std::optional<std::string_view> registry_name(CursorRole role);

// JSON form: a string holding the key. Reading any other value throws nlohmann's
// json::other_error, which the argument decoder turns into its failure.
void to_json(nlohmann::json& j, CursorRole role);
void from_json(const nlohmann::json& j, CursorRole& role);

}  // namespace skin
