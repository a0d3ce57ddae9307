// The macOS cursor names, the built-in identifier list and whole-file import's own rules.
#include <gtest/gtest.h>

#include <thread>

#include "skin/cape.h"
#include "skin/import.h"

namespace {

using skin::CursorRole;

// Pins the lookups from macOS cursor names and identifiers to roles, then the size and extension
// rules of whole-file import. The name and identifier tests compare the library's answers with
// literal tables written out here, so a change to the built-in data must be repeated in them. The
// thread test looks only at the address of the shared list. The import tests use zero-filled or
// three-byte buffers, since the refusals they look for depend on length and extension.
TEST(MacNames, NameTableIsExactAndCaseSensitive) {
  const std::pair<const char*, CursorRole> names[] = {
      {"Arrow", CursorRole::kArrow},         {"Help", CursorRole::kHelp},
      {"Forbidden", CursorRole::kNo},        {"Wait", CursorRole::kWait},
      {"Crosshair", CursorRole::kCrosshair}, {"IBeam", CursorRole::kIbeam},
      {"Move", CursorRole::kMove},           {"Pointing", CursorRole::kHand},
      {"Copy", CursorRole::kCopy},           {"ZoomIn", CursorRole::kZoomIn},
      {"ZoomOut", CursorRole::kZoomOut},     {"Alias", CursorRole::kAlias},
      {"WindowNWSE", CursorRole::kNwse},     {"WindowNESW", CursorRole::kNesw},
      {"WindowNS", CursorRole::kNs},         {"WindowEW", CursorRole::kWe},
  };
  for (const auto& [name, role] : names) EXPECT_EQ(skin::parse_mac_role(name), role) << name;
  // Near misses must give no role: another case, a leading space, the empty string, and words such
  // as "AppStarting" that resemble a role but are not in the table.
  for (const char* none : {"arrow", "ARROW", " Arrow", "Busy", "", "AppStarting", "Link"}) {
    EXPECT_FALSE(skin::parse_mac_role(none).has_value()) << none;
  }
}

// Position matters as well as content. A role may own two identifiers, and their order is fixed:
// kCrosshair has cursor.8 before cursor.7, so sorting the list would fail here.
TEST(MacKeys, BuiltInListInFileOrder) {
  const auto& keys = skin::load_mac_keys();
  const std::pair<CursorRole, const char*> want[] = {
      {CursorRole::kArrow, "com.apple.coregraphics.Arrow"},
      {CursorRole::kArrow, "com.apple.coregraphics.ArrowS"},
      {CursorRole::kHelp, "com.apple.cursor.40"},
      {CursorRole::kNo, "com.apple.cursor.3"},
      {CursorRole::kWait, "com.apple.coregraphics.Wait"},
      {CursorRole::kWait, "com.apple.cursor.4"},
      {CursorRole::kCrosshair, "com.apple.cursor.8"},
      {CursorRole::kCrosshair, "com.apple.cursor.7"},
      {CursorRole::kIbeam, "com.apple.coregraphics.IBeam"},
      {CursorRole::kIbeam, "com.apple.coregraphics.IBeamS"},
      {CursorRole::kMove, "com.apple.coregraphics.Move"},
      {CursorRole::kHand, "com.apple.cursor.13"},
      {CursorRole::kHand, "com.apple.cursor.2"},
      {CursorRole::kCopy, "com.apple.cursor.5"},
      {CursorRole::kCopy, "com.apple.coregraphics.Copy"},
      {CursorRole::kZoomIn, "com.apple.cursor.42"},
      {CursorRole::kZoomOut, "com.apple.cursor.43"},
      {CursorRole::kAlias, "com.apple.coregraphics.Alias"},
      {CursorRole::kNwse, "com.apple.cursor.34"},
      {CursorRole::kNesw, "com.apple.cursor.30"},
      {CursorRole::kNs, "com.apple.cursor.32"},
      {CursorRole::kWe, "com.apple.cursor.28"},
  };
  // The sizes must agree first, because the loop runs to keys.size() and would otherwise read past
  // the end of want.
  ASSERT_EQ(keys.size(), std::size(want));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].role, want[i].first) << i;
    EXPECT_EQ(keys[i].key_value, want[i].second) << i;
  }
  // Roles a .cape never fills.
  for (const auto& k : keys) {
    for (CursorRole r : {CursorRole::kAppStarting, CursorRole::kPen, CursorRole::kUp,
                         CursorRole::kPin, CursorRole::kPerson}) {
      EXPECT_NE(k.role, r);
    }
  }
}

TEST(MacKeys, BuiltOnceForAllThreads) {
  // The vector gets its full size before any thread starts, so the slot references stay valid, and
  // each thread writes only its own slot, which needs no lock.
  std::vector<const std::vector<skin::MacKey>*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &skin::load_mac_keys(); });
  // Joining all threads first makes their writes to seen visible to the comparison below.
  for (auto& t : threads) t.join();
  // Equal addresses show that the eight threads and this later call all got the same list object,
  // not equal copies.
  for (const auto* p : seen) EXPECT_EQ(p, &skin::load_mac_keys());
}

TEST(ImportFiles, SizeLimitDependsOnTheExtension) {
  // 40u << 20 is 41,943,040 bytes, above the 32 MB limit for a cape but far below the 160 MB
  // allowed for a zip.
  std::vector<std::uint8_t> forty_mib(40u << 20, 0);
  auto cape = skin::import_files(forty_mib, "cape");
  ASSERT_FALSE(cape.has_value());
  ASSERT_TRUE(cape.error().is_import());
  EXPECT_EQ(cape.error().error.key, "import.tooLarge");
  EXPECT_EQ(cape.error().error.params.at("mb"), "32");

  // 100 MiB passes the zip limit and reaches the pack scan, which refuses the zeros.
  std::vector<std::uint8_t> hundred_mib(100u << 20, 0);
  auto zip = skin::import_files(hundred_mib, "ZIP");
  ASSERT_FALSE(zip.has_value());
  // Only the size error is ruled out; which error the scan reports for the zeros is left open.
  EXPECT_NE(skin::to_import_error(zip.error()).key, "import.tooLarge");

  // One byte over the limit is enough to be refused, and the lower-case extension gets the same
  // zip limit as "ZIP" above.
  std::vector<std::uint8_t> too_big_zip(skin::kMaxSetZipBytes + 1, 0);
  auto big = skin::import_files(too_big_zip, "zip");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().error.message, "file is larger than 160 MB");
  EXPECT_EQ(big.error().error.params.at("mb"), "160");
}

// "cur" and "ani" are refused here although skin::decode_cursor_file accepts them: whole-file
// import has its own, narrower set of extensions.
TEST(ImportFiles, OtherExtensionsAreUnsupported) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  for (const char* ext : {"rar", "cur", "ani", "json"}) {
    auto got = skin::import_files(bytes, ext);
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(got.error().is_import());
    EXPECT_EQ(got.error().error.key, "import.unsupported") << ext;
    EXPECT_EQ(got.error().error.params.at("ext"), ext);
  }
}

}  // namespace
