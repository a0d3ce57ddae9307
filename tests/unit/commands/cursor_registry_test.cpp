#include "commands/cursor_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "app/app_state.h"
#include "platform/linux/registry_store.h"
#include "tests/support/registry_cases.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::FakeSystemParams;
using platform::FileRegistry;

class CursorRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::make_temp_dir("lumetto-cursor-");
    reg = std::make_unique<FileRegistry>(dir / "registry.json");
    // Built on the same registry as the commands, so a size the system accepts can turn up as a
    // value that read_cursor_status finds later.
    sp = std::make_unique<FakeSystemParams>(*reg);
    // Raw pointers only: the fixture keeps ownership, and p is usable only while reg and sp live.
    p = CursorPlatform{reg.get(), sp.get()};
    ::unsetenv("SystemRoot");
  }
  void TearDown() override {
    ::unsetenv("SystemRoot");
    fs::remove_all(dir);
  }
  // Opens with create_key, so looking a value up also creates a missing key. The handle is closed
  // before the result is examined, which keeps the open_handles counts of the tests undisturbed.
  std::optional<platform::RegValue> value(const std::string& key, const std::string& name) {
    auto k = reg->create_key(key);
    auto v = reg->query_value(k->first, name);
    reg->close_key(k->first);
    if (!v) return std::nullopt;
    return *v;
  }
  // Writes raw bytes under whatever type the caller names; the restore test uses it for strings
  // too. set_value answers something that tests false on success. A failed ASSERT here leaves this
  // helper, not the test that called it.
  void put_dword(const std::string& key, const std::string& name, std::uint32_t type,
                 std::vector<std::uint8_t> data) {
    auto k = reg->create_key(key);
    ASSERT_FALSE(reg->set_value(k->first, name, type, data));
    reg->close_key(k->first);
  }

  // Members are destroyed in reverse order, so sp, built from *reg, goes before reg.
  fs::path dir;
  std::unique_ptr<FileRegistry> reg;
  std::unique_ptr<FakeSystemParams> sp;
  CursorPlatform p{};
};

using testing::utf16_nul;

TEST(WideNul, Utf16WithOneNul) {
  EXPECT_EQ(to_wide_nul(""), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(to_wide_nul("Ab"), (std::vector<std::uint16_t>{'A', 'b', 0}));
  EXPECT_EQ(to_wide_nul("光标"), (std::vector<std::uint16_t>{0x5149, 0x6807, 0}));
  // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give 0xD800 +
  // 0x3D and lower ten bits 0xDC00 + 0x200.
  EXPECT_EQ(to_wide_nul("\xF0\x9F\x98\x80"), (std::vector<std::uint16_t>{0xD83D, 0xDE00, 0}));
  // Two bytes a unit, low byte first, the terminator included.
  EXPECT_EQ(wide_nul_bytes("A"), (std::vector<std::uint8_t>{'A', 0, 0, 0}));
}

TEST(CursorSizeTable, ScaleToIndexAndPixels) {
  struct Row {
    float scale;
    std::uint32_t index, pixels;
  };
  // The finite rows agree with scale * 32 rounded to the nearest multiple of 16, halves upward,
  // then held within 32 to 256: 1.2 gives 38.4 and so 32, 1.25 gives 40 and so 48. The index
  // follows as pixels / 16 - 1. NaN takes the smallest step.
  const Row rows[] = {{0.5f, 1, 32},     {1.0f, 1, 32},         {1.2f, 1, 32}, {1.25f, 2, 48},
                      {1.5f, 2, 48},     {1.75f, 3, 64},        {2.0f, 3, 64}, {3.0f, 5, 96},
                      {8.0f, 15, 256},   {20.0f, 15, 256},      {0.0f, 1, 32}, {-3.0f, 1, 32},
                      {100.0f, 15, 256}, {std::nanf(""), 1, 32}};
  for (const auto& r : rows) {
    auto s = cursor_size_for_scale(r.scale);
    EXPECT_EQ(s.index, r.index) << r.scale;
    EXPECT_EQ(s.pixels, r.pixels) << r.scale;
  }
}

TEST_F(CursorRegistryTest, SetSizeCallsTheSystemThenWritesTheIndex) {
  ASSERT_TRUE(set_cursor_size(p, 1.25f));
  auto calls = sp->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, 0x2029u);
  EXPECT_EQ(calls[0].param, 48u);
  EXPECT_EQ(calls[0].win_ini, 3u);
  // The index is stored as a little-endian 32-bit number.
  EXPECT_EQ(value("Software\\Microsoft\\Accessibility", "CursorSize")->data,
            (std::vector<std::uint8_t>{2, 0, 0, 0}));
  // The status reads back what the system stored.
  AppState st;
  // The status shows the rounded size, not the request: 48 / 32 = 1.5, though 1.25 was asked for.
  EXPECT_EQ(read_cursor_status(p, st), R"({"applied":null,"scale":1.5})");
}

TEST_F(CursorRegistryTest, ARefusedSizeLeavesCursorSizeUntouched) {
  // Leaves index 3 behind; a write after the refusal of 8.0 would change it to 15.
  ASSERT_TRUE(set_cursor_size(p, 2.0f));
  sp->clear();
  // Two failures, because the command tries twice: with a single one the retry could succeed.
  sp->inject_failure(std::error_code(5, std::system_category()), 2);
  auto r = set_cursor_size(p, 8.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Cursor);
  // rfind from position 0 is a starts-with check. The system's own error text in the middle is not
  // compared, just the frame around it.
  EXPECT_EQ(r.error().message().rfind("系统没有接受指针大小（", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("(os error 5)）"), std::string::npos);
  ASSERT_EQ(sp->calls().size(), 2u);
  EXPECT_EQ(sp->calls()[1].win_ini, 1u);  // the retry only updates the settings file
  EXPECT_EQ(value("Software\\Microsoft\\Accessibility", "CursorSize")->data,
            (std::vector<std::uint8_t>{3, 0, 0, 0}));
}

TEST_F(CursorRegistryTest, ScaleFromCursorBaseSize) {
  AppState st;
  for (const auto& c : testing::cursor_base_size_cases()) {
    // Each case overwrites the same value, type included, so the order of the cases does not
    // matter.
    put_dword("Control Panel\\Cursors", "CursorBaseSize", c.type, c.data);
    EXPECT_EQ(read_cursor_status(p, st),
              std::string(R"({"applied":null,"scale":)") + c.scale + "}");
  }
}

TEST_F(CursorRegistryTest, StatusWithoutTheKeyCreatesItAndAnswersOne) {
  AppState st;
  st.applied = Applied{"9", "Nine", std::nullopt, 5, 2};
  EXPECT_EQ(
      read_cursor_status(p, st),
      R"({"applied":{"id":"9","name":"Nine","cover":null,"appliedAt":5,"version":2},"scale":1.0})");
  // OpenedExisting proves that the status call itself created the key; the zero count below proves
  // that it closed its handle.
  auto k = reg->create_key("Control Panel\\Cursors");
  EXPECT_EQ(k->second, platform::Disposition::OpenedExisting);
  reg->close_key(k->first);
  EXPECT_EQ(reg->open_handles(), 0u);
}

TEST_F(CursorRegistryTest, ClosingARootKeyDoesNothing) {
  auto k = reg->create_key("Control Panel\\Cursors");
  ASSERT_TRUE(k);
  ASSERT_EQ(reg->open_handles(), 1u);
  // A copy of the open handle, marked as a predefined root. Closing it must leave the count at 1,
  // while the unmarked original still closes.
  platform::RegKey root = k->first;
  root.predefined = true;
  close_registry_key(p, root);
  EXPECT_EQ(reg->open_handles(), 1u);
  close_registry_key(p, k->first);
  EXPECT_EQ(reg->open_handles(), 0u);
}

TEST_F(CursorRegistryTest, RestoreWithoutSystemRootDeletesFileRows) {
  put_dword("Control Panel\\Cursors", "Arrow", platform::kRegExpandSz, utf16_nul(u"C:\\x.cur"));
  put_dword("Control Panel\\Cursors", "Spare", platform::kRegExpandSz, utf16_nul(u"C:\\s.cur"));
  ASSERT_TRUE(restore_default_cursors(p));
  // Without SystemRoot no cursor file can be located, so rows that name a file are deleted. Arrow
  // had a value beforehand, which makes its absence a real deletion.
  const char* file_rows[] = {"Arrow",   "Help",    "AppStarting", "Wait",     "NWPen",
                             "No",      "SizeNS",  "SizeWE",      "SizeNWSE", "SizeNESW",
                             "SizeAll", "UpArrow", "Hand",        "Pin",      "Person"};
  for (auto name : file_rows) EXPECT_FALSE(value("Control Panel\\Cursors", name)) << name;
  // These two rows name no file: they are written as an empty string, which is just the two-byte
  // terminator.
  for (auto name : {"Crosshair", "IBeam"}) {
    auto v = value("Control Panel\\Cursors", name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->type, platform::kRegExpandSz);
    EXPECT_EQ(v->data, (std::vector<std::uint8_t>{0, 0}));
  }
  auto def = value("Control Panel\\Cursors", "");
  EXPECT_EQ(def->type, platform::kRegSz);
  EXPECT_EQ(def->data, utf16_nul(u"@main.cpl,-1020"));
  auto src = value("Control Panel\\Cursors", "Scheme Source");
  EXPECT_EQ(src->type, platform::kRegDword);
  EXPECT_EQ(src->data, (std::vector<std::uint8_t>{2, 0, 0, 0}));
  // Values outside the standard names stay.
  EXPECT_TRUE(value("Control Panel\\Cursors", "Spare"));
  // One reload request for the whole restore, not one for each row.
  ASSERT_EQ(sp->calls().size(), 1u);
  EXPECT_EQ(sp->calls()[0].action, 0x57u);
  EXPECT_EQ(sp->calls()[0].win_ini, 2u);
}

TEST_F(CursorRegistryTest, RestoreWithSystemRootWritesPresentFilesOnly) {
  fs::create_directories(dir / "Windows" / "Cursors");
  for (auto f : {"aero_arrow.cur", "aero_link.cur", "aero_busy.ani"})
    std::ofstream(dir / "Windows" / "Cursors" / f) << "x";
  ::setenv("SystemRoot", (dir / "Windows").c_str(), 1);
  ASSERT_TRUE(restore_default_cursors(p));
  // The stored text keeps %SystemRoot% unexpanded, although the file's presence is checked under
  // the variable's real value.
  EXPECT_EQ(value("Control Panel\\Cursors", "Arrow")->data,
            utf16_nul(u"%SystemRoot%\\cursors\\aero_arrow.cur"));
  EXPECT_EQ(value("Control Panel\\Cursors", "Hand")->data,
            utf16_nul(u"%SystemRoot%\\cursors\\aero_link.cur"));
  EXPECT_EQ(value("Control Panel\\Cursors", "Wait")->data,
            utf16_nul(u"%SystemRoot%\\cursors\\aero_busy.ani"));
  EXPECT_FALSE(value("Control Panel\\Cursors", "Pin"));
}

TEST_F(CursorRegistryTest, RestoreFailuresStopAtTheFailingRowOrReload) {
  // The last two arguments let one write pass and then fail one.
  reg->inject_failure(FileRegistry::Op::SetValue, std::error_code(EACCES, std::system_category()),
                      1, 1);  // Crosshair writes, IBeam fails
  auto r = restore_default_cursors(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Io);
  EXPECT_TRUE(value("Control Panel\\Cursors", "Crosshair"));
  EXPECT_FALSE(value("Control Panel\\Cursors", "IBeam"));
  // Scheme Source is written after the cursor rows, so a failing row leaves it out and no reload
  // is requested. The handle is closed on this path too.
  EXPECT_FALSE(value("Control Panel\\Cursors", "Scheme Source"));
  EXPECT_TRUE(sp->calls().empty());
  EXPECT_EQ(reg->open_handles(), 0u);

  reg->clear_failures();
  sp->inject_failure(std::error_code(5, std::system_category()), 2);
  r = restore_default_cursors(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Cursor);
  EXPECT_EQ(r.error().message().rfind("系统没有接受光标刷新请求（", 0), 0u);
  EXPECT_EQ(sp->calls().size(), 2u);
  // A refused reload does not roll back the registry: the values were complete before the request
  // was made.
  EXPECT_TRUE(value("Control Panel\\Cursors", "Scheme Source"));
}

}  // namespace
}  // namespace app
