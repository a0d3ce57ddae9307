// The cursor routines on the real registry and system calls. They rewrite the user's cursor
// settings, so they run only in Wine's throwaway prefix, where the two cursor system calls are
// refused with error 1439 (not implemented) while every registry write still lands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "commands/cursor_registry.h"
#include "tests/support/registry_cases.h"
#include "tests/win32/win32_test_support.h"

namespace app {
namespace {

using app::testing::utf16_nul;
namespace fs = std::filesystem;

constexpr int kWineRefusal = 1439;  // ERROR_INVALID_SPI_VALUE

// Gives each test a cursor key with no values and keeps SystemRoot from before the test, since a
// test may point that variable at a folder of its own.
class WinCursorRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!app::testing::under_wine()) GTEST_SKIP() << "rewrites the user's cursors outside Wine";
    const char* root = std::getenv("SystemRoot");
    saved_root = root ? root : "";
    // Start from a key without the standard rows.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Control Panel\\Cursors");
  }
  void TearDown() override { _putenv_s("SystemRoot", saved_root.c_str()); }

  // A key that can't be opened and a missing value both come back as nullopt. Looking up a value
  // also creates the key if it wasn't there. The handle is closed before the result is examined,
  // so both outcomes release it.
  std::optional<platform::RegValue> value(const std::string& key, const std::string& name) {
    auto k = p.registry->create_key(key);
    if (!k) return std::nullopt;
    auto v = p.registry->query_value(k->first, name);
    p.registry->close_key(k->first);
    if (!v) return std::nullopt;
    return *v;
  }
  // Returns void because ASSERT_ macros need that. set_value yields an error that is falsy on
  // success, hence ASSERT_FALSE.
  void put(const std::string& key, const std::string& name, std::uint32_t type,
           std::vector<std::uint8_t> data) {
    auto k = p.registry->create_key(key);
    ASSERT_TRUE(k);
    ASSERT_FALSE(p.registry->set_value(k->first, name, type, data));
    p.registry->close_key(k->first);
  }

  CursorPlatform p = CursorPlatform::process();
  std::string saved_root;
};

// Pins down the refusal that the restore and size tests below depend on: both expect 1439 inside
// their error messages.
TEST_F(WinCursorRegistry, TheCursorSystemCallsAreRefusedUnderWine) {
  auto& sp = platform::system_params();
  EXPECT_EQ(sp.reload_cursors(2).value(), kWineRefusal);
  EXPECT_EQ(sp.set_cursor_size(48, 3).value(), kWineRefusal);
}

TEST_F(WinCursorRegistry, RestoreWritesEveryRowThenReportsTheRefusedReload) {
  app::testing::TestDir dir;
  fs::create_directories(dir.path / "Cursors");
  // Only these three files exist, so only Arrow, Hand and Wait are expected to get a path. The
  // content is never a valid cursor, so existence is what counts here.
  for (auto f : {"aero_arrow.cur", "aero_link.cur", "aero_busy.ani"})
    std::ofstream(dir.path / "Cursors" / f) << "x";
  // Makes the temporary folder the system root for the lookup, while the stored rows must still
  // hold the literal %SystemRoot% text.
  ASSERT_EQ(_putenv_s("SystemRoot", dir.path.string().c_str()), 0);
  // Pin has no file behind it and must be gone afterwards; Spare is the control that must survive.
  put("Control Panel\\Cursors", "Pin", platform::kRegExpandSz, utf16_nul(u"C:\\pin.cur"));
  put("Control Panel\\Cursors", "Spare", platform::kRegExpandSz, utf16_nul(u"C:\\s.cur"));

  auto r = restore_default_cursors(p);
  // The call fails as a whole, yet the rows checked below must already be written: the reload
  // comes after the registry writes and does not undo them.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Cursor);
  EXPECT_EQ(r.error().message().rfind("系统没有接受光标刷新请求（", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("(os error 1439)）"), std::string::npos);

  const std::string k = "Control Panel\\Cursors";
  EXPECT_EQ(value(k, "Arrow")->data, utf16_nul(u"%SystemRoot%\\cursors\\aero_arrow.cur"));
  EXPECT_EQ(value(k, "Hand")->data, utf16_nul(u"%SystemRoot%\\cursors\\aero_link.cur"));
  EXPECT_EQ(value(k, "Wait")->type, platform::kRegExpandSz);
  EXPECT_EQ(value(k, "Wait")->data, utf16_nul(u"%SystemRoot%\\cursors\\aero_busy.ani"));
  // Rows without a file are absent altogether, unlike Crosshair and IBeam below, which exist but
  // hold an empty string.
  for (auto name : {"Help", "AppStarting", "NWPen", "No", "SizeNS", "SizeWE", "SizeNWSE",
                    "SizeNESW", "SizeAll", "UpArrow", "Pin", "Person"})
    EXPECT_FALSE(value(k, name)) << name;
  for (auto name : {"Crosshair", "IBeam"}) {
    auto v = value(k, name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->type, platform::kRegExpandSz);
    // Two zero bytes are a single UTF-16 terminator, so the value is present with no text.
    EXPECT_EQ(v->data, (std::vector<std::uint8_t>{0, 0}));
  }
  EXPECT_EQ(value(k, "")->type, platform::kRegSz);
  EXPECT_EQ(value(k, "")->data, utf16_nul(u"@main.cpl,-1020"));
  EXPECT_EQ(value(k, "Scheme Source")->type, platform::kRegDword);
  // A DWORD is stored low byte first, so these bytes read as 2.
  EXPECT_EQ(value(k, "Scheme Source")->data, (std::vector<std::uint8_t>{2, 0, 0, 0}));
  EXPECT_TRUE(value(k, "Spare"));  // values outside the standard names stay
}

TEST_F(WinCursorRegistry, ARefusedSizeLeavesCursorSizeUntouched) {
  // Seeds a known 3, so finding 3 again after the refusal shows the new size isn't stored when the
  // system call fails.
  put("Software\\Microsoft\\Accessibility", "CursorSize", platform::kRegDword, {3, 0, 0, 0});
  auto r = set_cursor_size(p, 1.25f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Cursor);
  EXPECT_EQ(r.error().message().rfind("系统没有接受指针大小（", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("(os error 1439)）"), std::string::npos);
  EXPECT_EQ(value("Software\\Microsoft\\Accessibility", "CursorSize")->data,
            (std::vector<std::uint8_t>{3, 0, 0, 0}));
}

TEST_F(WinCursorRegistry, ScaleFromCursorBaseSize) {
  EXPECT_EQ(read_cursor_scale(p), 1.0f);  // no value yet; the key is created
  // Each case overwrites the same value, type included, so no cleanup is needed between them. The
  // scale is compared exactly, as the float its text parses to.
  for (const auto& c : app::testing::cursor_base_size_cases()) {
    put("Control Panel\\Cursors", "CursorBaseSize", c.type, c.data);
    EXPECT_EQ(read_cursor_scale(p), std::stof(c.scale)) << c.type << " " << c.data.size();
  }
}

}  // namespace
}  // namespace app
