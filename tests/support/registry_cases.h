// Registry behaviours that the Windows registry and the file-backed stand-in must share; the
// Linux tests run them on FileRegistry, the Windows tests on the real hive under Wine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"

namespace app::testing {

inline std::vector<std::uint8_t> utf16_nul(const std::u16string& s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xff));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Names compare case-insensitively: a write under another case replaces the value; the default
// value has the empty name; a key opened again under another case is the same key.
inline void check_value_names(platform::Registry& reg, const std::string& subkey,
                              const std::string& subkey_other_case) {
  auto key = reg.create_key(subkey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->second, platform::Disposition::CreatedNew);
  EXPECT_FALSE(reg.set_value(key->first, "Arrow", platform::kRegExpandSz, utf16_nul(u"A")));
  EXPECT_FALSE(reg.set_value(key->first, "ARROW", platform::kRegSz, utf16_nul(u"B")));
  auto v = reg.query_value(key->first, "arrow");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, platform::kRegSz);
  EXPECT_EQ(v->data, utf16_nul(u"B"));
  EXPECT_FALSE(reg.set_value(key->first, "", platform::kRegSz, utf16_nul(u"@main.cpl,-1020")));
  auto def = reg.query_value(key->first, "");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->type, platform::kRegSz);
  EXPECT_EQ(def->data, utf16_nul(u"@main.cpl,-1020"));
  reg.close_key(key->first);
  auto again = reg.create_key(subkey_other_case);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second, platform::Disposition::OpenedExisting);
  EXPECT_EQ(reg.query_value(again->first, "Arrow")->data, utf16_nul(u"B"));
  reg.close_key(again->first);
}

// String values keep their bytes exactly (UTF-16LE with one NUL, non-ASCII included), an empty
// string is its NUL alone, and a value larger than any first read buffer comes back whole.
inline void check_value_bytes(platform::Registry& reg, const std::string& subkey) {
  auto key = reg.create_key(subkey);
  ASSERT_TRUE(key);
  struct Case {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  std::u16string long_path = u"%SystemRoot%\\cursors\\";
  long_path.append(3000, u'x');
  const Case cases[] = {
      {"Crosshair", platform::kRegExpandSz, {0, 0}},
      {"Hand", platform::kRegExpandSz, utf16_nul(u"%SystemRoot%\\cursors\\aero_link.cur")},
      {"Wait", platform::kRegSz, utf16_nul(u"C:\\光标\\忙.ani")},
      {"Long", platform::kRegExpandSz, utf16_nul(long_path)},
      {"Scheme Source", platform::kRegDword, {2, 0, 0, 0}},
      {"Blob", platform::kRegBinary, {}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(reg.set_value(key->first, c.name, c.type, c.data)) << c.name;
    auto v = reg.query_value(key->first, c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->type, c.type) << c.name;
    EXPECT_EQ(v->data, c.data) << c.name;
  }
  reg.close_key(key->first);
}

// Deleting a value that is not there answers "not found", and so does reading it.
inline void check_missing_values(platform::Registry& reg, const std::string& subkey) {
  auto key = reg.create_key(subkey);
  ASSERT_TRUE(key);
  EXPECT_TRUE(platform::is_not_found(reg.delete_value(key->first, "Pin")));
  EXPECT_TRUE(platform::is_not_found(reg.query_value(key->first, "Pin").error()));
  EXPECT_FALSE(reg.set_value(key->first, "Pin", platform::kRegExpandSz, utf16_nul(u"p")));
  EXPECT_FALSE(reg.delete_value(key->first, "pin"));
  EXPECT_TRUE(platform::is_not_found(reg.query_value(key->first, "Pin").error()));
  EXPECT_TRUE(platform::is_not_found(reg.delete_value(key->first, "Pin")));
  reg.close_key(key->first);
}

// CursorBaseSize values and the scale the cursor status reads from them (as the JSON writer
// writes it): out-of-range sizes, other types and short data read as 1.
struct BaseSizeCase {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  const char* scale;
};
inline const std::vector<BaseSizeCase>& cursor_base_size_cases() {
  static const std::vector<BaseSizeCase> cases = {
      {platform::kRegDword, {48, 0, 0, 0}, "1.5"},
      {platform::kRegDword, {16, 0, 0, 0}, "1.0"},
      {platform::kRegDword, {1, 1, 0, 0}, "1.0"},  // 257
      {platform::kRegDword, {0, 1, 0, 0}, "8.0"},  // 256
      {platform::kRegDwordBigEndian, {0, 0, 0, 64}, "2.0"},
      {platform::kRegSz, {'6', 0, '4', 0}, "1.0"},
      {platform::kRegDword, {48, 0, 0}, "1.0"},
  };
  return cases;
}

}  // namespace app::testing
