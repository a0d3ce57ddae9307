#include "platform/linux/registry_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "ql/fs.h"
#include "tests/support/registry_cases.h"
#include "tests/support/temp_dir.h"

namespace app::platform {
namespace {

namespace fs = std::filesystem;

// Names a path only and creates no file, so a store opened on it starts without one. Tests clean
// up by removing the parent folder.
fs::path temp_file() { return app::testing::make_temp_dir("lumetto-reg-") / "registry.json"; }

// The iterator constructor converts each int to a byte, which spares the casts a braced list would
// need. Values must lie in 0 to 255, as 256 would become 0.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

TEST(FileRegistry, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
  auto file = temp_file();
  {
    // The inner scope ends this store before the second one below opens the same file.
    FileRegistry reg(file);
    auto key = reg.create_key("Control Panel\\Cursors");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->second, Disposition::CreatedNew);
    EXPECT_FALSE(reg.set_value(key->first, "Arrow", kRegExpandSz, bytes({65, 0, 0, 0})));
    // Writing under another spelling replaces both type and data, but must not rename the value.
    EXPECT_FALSE(reg.set_value(key->first, "ARROW", kRegSz, bytes({66, 0, 0, 0})));
    auto v = reg.query_value(key->first, "arrow");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, kRegSz);
    EXPECT_EQ(v->data, bytes({66, 0, 0, 0}));
    // The default value has the empty name.
    EXPECT_FALSE(reg.set_value(key->first, "", kRegSz, bytes({0, 0})));
    reg.close_key(key->first);
    EXPECT_EQ(reg.open_handles(), 0u);
    // Neither the other case nor the trailing backslash makes a different key.
    auto again = reg.create_key("control panel\\CURSORS\\");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second, Disposition::OpenedExisting);
  }
  // A second process (a new store on the same file) sees the same hive, with the first case.
  FileRegistry reread(file);
  auto key = reread.create_key("Control Panel\\Cursors");
  ASSERT_TRUE(key);
  auto v = reread.query_value(key->first, "Arrow");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data, bytes({66, 0, 0, 0}));
  auto text = ql::read_file(file);
  ASSERT_TRUE(text);
  // Lookups ignore case and cannot show which spelling was stored, so the raw file text is
  // searched.
  EXPECT_NE(text->find("\"Arrow\""), std::string::npos);
  EXPECT_EQ(text->find("\"ARROW\""), std::string::npos);
  fs::remove_all(file.parent_path());
}

// The behaviours the Windows registry shows too (tests/win32 runs the same checks under Wine).
TEST(FileRegistry, SharesTheWindowsRegistryBehaviours) {
  auto file = temp_file();
  FileRegistry reg(file);
  app::testing::check_value_names(reg, "Software\\Lumetto Tests\\Names",
                                  "software\\LUMETTO TESTS\\names");
  app::testing::check_value_bytes(reg, "Software\\Lumetto Tests\\Bytes");
  app::testing::check_missing_values(reg, "Software\\Lumetto Tests\\Missing");
  EXPECT_EQ(reg.open_handles(), 0u);
  fs::remove_all(file.parent_path());
}

TEST(FileRegistry, DeletingAMissingValueIsNotFound) {
  auto file = temp_file();
  FileRegistry reg(file);
  auto key = reg.create_key("Control Panel\\Cursors");
  ASSERT_TRUE(key);
  auto e = reg.delete_value(key->first, "Pin");
  EXPECT_TRUE(is_not_found(e));
  EXPECT_TRUE(is_not_found(reg.query_value(key->first, "Pin").error()));
  EXPECT_FALSE(reg.set_value(key->first, "Pin", kRegExpandSz, bytes({1, 0})));
  // Deletes by another spelling than the one stored, and the lookup by the first spelling must
  // then fail.
  EXPECT_FALSE(reg.delete_value(key->first, "pin"));
  EXPECT_TRUE(is_not_found(reg.query_value(key->first, "Pin").error()));
  fs::remove_all(file.parent_path());
}

TEST(FileRegistry, InjectedFailuresLeaveTheHiveUnchanged) {
  auto file = temp_file();
  FileRegistry reg(file);
  auto key = reg.create_key("K");
  ASSERT_TRUE(key);
  ASSERT_FALSE(reg.set_value(key->first, "A", kRegDword, bytes({1, 0, 0, 0})));
  const std::error_code denied(EACCES, std::system_category());
  // With these counts one SetValue passes and the next one fails: B is stored, C is refused, and D
  // is stored again.
  reg.inject_failure(FileRegistry::Op::SetValue, denied, 1, 1);
  EXPECT_FALSE(reg.set_value(key->first, "B", kRegDword, bytes({2, 0, 0, 0})));  // passes
  EXPECT_EQ(reg.set_value(key->first, "C", kRegDword, bytes({3, 0, 0, 0})), denied);
  EXPECT_FALSE(reg.set_value(key->first, "D", kRegDword, bytes({4, 0, 0, 0})));  // cleared
  EXPECT_TRUE(is_not_found(reg.query_value(key->first, "C").error()));
  // Without counts the very next CreateKey call is the one that fails.
  reg.inject_failure(FileRegistry::Op::CreateKey, denied);
  EXPECT_EQ(reg.create_key("Other").error(), denied);
  // A hive file that cannot be written: the change is refused and rolled back.
  FileRegistry blocked(file.parent_path() / "registry.json" / "inside.json");
  // registry.json is a regular file by now, so no path below it can be created, whatever rights
  // the user has.
  auto k2 = blocked.create_key("X");
  EXPECT_FALSE(k2.has_value());
  fs::remove_all(file.parent_path());
}

TEST(FakeSystemParams, SettingTheSizeStoresTheBaseSizeLikeWindows) {
  auto file = temp_file();
  FileRegistry reg(file);
  FakeSystemParams sp(reg);
  EXPECT_FALSE(sp.set_cursor_size(48, 3));
  auto key = reg.create_key("Control Panel\\Cursors");
  ASSERT_TRUE(key);
  auto v = reg.query_value(key->first, "CursorBaseSize");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, kRegDword);
  // The size is stored as a little-endian DWORD, so 48 is in the first byte.
  EXPECT_EQ(v->data, bytes({48, 0, 0, 0}));
  // The count of 2 makes the next two calls fail, whichever they are: the size call and the first
  // reload. The second reload then passes.
  sp.inject_failure(std::error_code(5, std::system_category()), 2);
  EXPECT_TRUE(sp.set_cursor_size(256, 3));
  EXPECT_TRUE(sp.reload_cursors(2));
  EXPECT_FALSE(sp.reload_cursors(0));
  // Refused calls are recorded too: index 0 is size 48, 1 the refused 256, 2 the refused reload
  // and 3 the reload that passed.
  ASSERT_EQ(sp.calls().size(), 4u);
  EXPECT_EQ(sp.calls()[1].param, 256u);
  EXPECT_EQ(sp.calls()[3].win_ini, 0u);
  // The refused size did not reach the registry.
  EXPECT_EQ(reg.query_value(key->first, "CursorBaseSize")->data, bytes({48, 0, 0, 0}));
  fs::remove_all(file.parent_path());
}

}  // namespace
}  // namespace app::platform
