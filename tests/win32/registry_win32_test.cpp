/*
 * Runs the registry wrapper against the real Windows registry, first through the shared checks and
 * then through cases that look at native handles directly. Each test works under its own TestKey,
 * whose destructor deletes the tree, so keys opened through the wrapper are closed before the test
 * ends.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/registry_cases.h"
#include "tests/win32/win32_test_support.h"

namespace app::platform {
namespace {

using app::testing::TestKey;

TEST(WinRegistry, SharesTheStandInsBehaviours) {
  // Separate keys keep one check's values out of the next.
  TestKey names, bytes, missing;
  std::string other_case = names.path;
  // The cast matters because toupper is undefined for negative char values.
  for (auto& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  app::testing::check_value_names(registry(), names.path + "\\Cursors", other_case + "\\cursors");
  app::testing::check_value_bytes(registry(), bytes.path);
  app::testing::check_missing_values(registry(), missing.path);
}

TEST(WinRegistry, AValueKeepsTheCaseItWasFirstWrittenWith) {
  TestKey k;
  auto key = registry().create_key(k.path);
  ASSERT_TRUE(key);
  ASSERT_FALSE(registry().set_value(key->first, "Arrow", kRegSz, {0, 0}));
  // The bytes 66, 0 are "B" in UTF-16, followed by the terminator. This replaces the data under
  // the existing name instead of adding a second value.
  ASSERT_FALSE(registry().set_value(key->first, "ARROW", kRegSz, {66, 0, 0, 0}));
  wchar_t name[64];
  DWORD len = 64;
  ASSERT_EQ(RegEnumValueW(reinterpret_cast<HKEY>(key->first.handle), 0, name, &len, nullptr,
                          nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, len), L"Arrow");
  // The first call left len at 5, the length of "Arrow", so the buffer size is set again. Index 1
  // must then be past the end, proving there is one value.
  len = 64;
  EXPECT_EQ(RegEnumValueW(reinterpret_cast<HKEY>(key->first.handle), 1, name, &len, nullptr,
                          nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  registry().close_key(key->first);
}

TEST(WinRegistry, ClosingARootKeyLeavesItUsable) {
  RegKey root{reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER), true};
  registry().close_key(root);
  RegKey unmarked{reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER), false};
  registry().close_key(unmarked);  // a root handle is recognised even when not marked
  TestKey k;
  // Creating a key under the same root shows it still works after both closes.
  auto key = registry().create_key(k.path);
  EXPECT_TRUE(key);
  if (key) registry().close_key(key->first);
}

}  // namespace
}  // namespace app::platform
