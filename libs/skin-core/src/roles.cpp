/*
 * Translates cursor roles to and from text through parallel tables indexed by position. JSON
 * conversion goes through the same key table in both directions: writing looks a key up by role
 * index, reading searches the keys and takes the role at the matching position. The tables must
 * therefore be reordered or extended together.
 */
#include "skin/roles.h"

#include <nlohmann/json.hpp>
#include <string>

namespace skin {

const std::array<CursorRole, kRoleCount> kAllRoles = {
    CursorRole::kArrow,     CursorRole::kHelp,  CursorRole::kAppStarting, CursorRole::kWait,
    CursorRole::kCrosshair, CursorRole::kIbeam, CursorRole::kPen,         CursorRole::kNo,
    CursorRole::kNs,        CursorRole::kWe,    CursorRole::kNwse,        CursorRole::kNesw,
    CursorRole::kMove,      CursorRole::kUp,    CursorRole::kHand,        CursorRole::kPin,
    CursorRole::kPerson,    CursorRole::kCopy,  CursorRole::kZoomIn,      CursorRole::kZoomOut,
    CursorRole::kAlias,
};

namespace {

constexpr std::array<std::string_view, kRoleCount> kKeys = {
    "arrow", "help", "appStarting", "wait", "crosshair", "ibeam",   "pen",
    "no",    "ns",   "we",          "nwse", "nesw",      "move",    "up",
    "hand",  "pin",  "person",      "copy", "zoomIn",    "zoomOut", "alias",
};

// Shorter than the key table: positions 17 to 20 (copy, zoomIn, zoomOut, alias) have no entry
// here, so registry_name returns nullopt for them.
constexpr std::array<std::string_view, 17> kRegistryNames = {
    "Arrow",   "Help",    "AppStarting", "Wait",   "Crosshair", "IBeam",
    "NWPen",   "No",      "SizeNS",      "SizeWE", "SizeNWSE",  "SizeNESW",
    "SizeAll", "UpArrow", "Hand",        "Pin",    "Person",
};

}  // namespace

std::string_view role_key(CursorRole role) { return kKeys[role_index(role) % kRoleCount]; }

// Exact, case-sensitive match: "appStarting" is found, "AppStarting" is not.
std::optional<CursorRole> parse_role_key(std::string_view text) {
  for (std::size_t i = 0; i < kRoleCount; ++i) {
    if (kKeys[i] == text) return kAllRoles[i];
  }
  return std::nullopt;
}

std::optional<std::string_view> registry_name(CursorRole role) {
  const std::size_t i = role_index(role);
  if (i < kRegistryNames.size()) return kRegistryNames[i];
  return std::nullopt;
}

void to_json(nlohmann::json& j, CursorRole role) { j = std::string(role_key(role)); }

// A non-string value and an unknown key both fall through to the throw, which leaves `role`
// unchanged.
void from_json(const nlohmann::json& j, CursorRole& role) {
  if (j.is_string()) {
    if (auto r = parse_role_key(j.get_ref<const std::string&>())) {
      role = *r;
      return;
    }
  }
  throw(nlohmann::json::other_error::create(501, "expected one of the 21 cursor role keys", &j));
}

}  // namespace skin
