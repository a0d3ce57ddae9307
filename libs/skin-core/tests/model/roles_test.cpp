/*
 * Checks the text forms of CursorRole: the JSON key, the optional registry name, and the order
 * shared by kAllRoles, role_index and std::map. A table in role order drives the first test; the
 * others probe near-miss keys, map iteration and the nlohmann::json conversion.
 */
#include "skin/roles.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace skin {
namespace {

TEST(Roles, KeysAndRegistryNamesInTheirFixedOrder) {
  struct Row {
    const char* key;
    const char* registry;  // nullptr: none
  };
  const Row rows[kRoleCount] = {
      {"arrow", "Arrow"},
      {"help", "Help"},
      {"appStarting", "AppStarting"},
      {"wait", "Wait"},
      {"crosshair", "Crosshair"},
      {"ibeam", "IBeam"},
      {"pen", "NWPen"},
      {"no", "No"},
      {"ns", "SizeNS"},
      {"we", "SizeWE"},
      {"nwse", "SizeNWSE"},
      {"nesw", "SizeNESW"},
      {"move", "SizeAll"},
      {"up", "UpArrow"},
      {"hand", "Hand"},
      {"pin", "Pin"},
      {"person", "Person"},
      {"copy", nullptr},
      {"zoomIn", nullptr},
      {"zoomOut", nullptr},
      {"alias", nullptr},
  };
  for (std::size_t i = 0; i < kRoleCount; ++i) {
    // The row number is the expected index, so a role inserted in the middle shifts the rows after
    // it. Row 6 must be pen in kAllRoles, role_index, role_key and the parse back.
    const CursorRole role = kAllRoles[i];
    EXPECT_EQ(role_index(role), i);
    EXPECT_EQ(role_key(role), rows[i].key);
    auto parsed = parse_role_key(rows[i].key);
    ASSERT_TRUE(parsed.has_value()) << rows[i].key;
    EXPECT_EQ(*parsed, role);
    if (rows[i].registry) {
      EXPECT_EQ(registry_name(role), std::optional<std::string_view>(rows[i].registry));
    } else {
      EXPECT_FALSE(registry_name(role).has_value()) << rows[i].key;
    }
  }
  static_assert(sizeof(CursorRole) == 1);
}

TEST(Roles, ParseIsExactAndCaseSensitive) {
  // Parsing neither trims nor folds case, and a registry name such as "IBeam" is no substitute for
  // its key "ibeam".
  for (const char* text :
       {"ARROW", "Arrow", "arrow ", " arrow", "", "zoomin", "IBeam", "UpArrow"}) {
    EXPECT_FALSE(parse_role_key(text).has_value()) << '"' << text << '"';
  }
  EXPECT_EQ(parse_role_key("up"), CursorRole::kUp);
  EXPECT_EQ(registry_name(*parse_role_key("up")), "UpArrow");
}

TEST(Roles, MapsIterateInRoleOrder) {
  // Inserted out of order; the map sorts them to table positions 0, 6 and 20.
  std::map<CursorRole, int> m{
      {CursorRole::kAlias, 1}, {CursorRole::kArrow, 2}, {CursorRole::kPen, 3}};
  std::vector<std::string_view> keys;
  for (const auto& [role, v] : m) keys.push_back(role_key(role));
  EXPECT_EQ(keys, (std::vector<std::string_view>{"arrow", "pen", "alias"}));
}

TEST(Roles, JsonFormRoundTripsAndRefusesOtherTexts) {
  for (CursorRole role : kAllRoles) {
    nlohmann::json j = role;
    EXPECT_EQ(j, std::string(role_key(role)));
    EXPECT_EQ(j.get<CursorRole>(), role);
  }
  for (const char* text : {R"("Arrow")", R"("")", "3", "null", R"(["arrow"])"}) {
    EXPECT_THROW(nlohmann::json::parse(text).get<CursorRole>(), nlohmann::json::exception) << text;
  }
}

}  // namespace
}  // namespace skin
