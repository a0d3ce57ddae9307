// The cursor commands with the desktop pointer attached, as the program runs them: a
// catalogue skin of the fake platform applied, resized and restored on a private X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "commands/cursor_pack.h"
#include "platform/linux/desktop_pointer.h"
#include "platform/linux/registry_store.h"
#include "tests/support/command_suite.h"
#include "tests/unit/effects/xvfb_display.h"
#include "tests/unit/pointer/pointer_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CursorPixels;
using testing::XClient;

// The process-wide registry lives under XDG_STATE_HOME: a private folder, set before it opens.
const fs::path& state_home() {
  // The initialiser of a function-local static runs once, on the first call, so later calls return
  // the same folder and leave the environment alone.
  static const fs::path dir = [] {
    auto d = testing::make_temp_dir("lumetto-pointer-state-");
    ::setenv("XDG_STATE_HOME", d.c_str(), 1);
    ::unsetenv("SystemRoot");
    return d;
  }();
  return dir;
}

// Takes the low byte of each two-byte unit, so only ASCII text comes out right. A missing value
// and an empty one both give "".
std::string utf8_value(const std::string& name) {
  auto& reg = platform::file_registry();
  auto k = reg.create_key("Control Panel\\Cursors");
  auto v = reg.query_value(k->first, name);
  reg.close_key(k->first);
  if (!v) return {};
  std::string out;
  // Stops at a zero unit or when no full pair is left: the bytes 'C',0,':',0,0,0 give "C:".
  // Writing i + 1 < size, not i < size - 1, keeps empty data from wrapping the unsigned size.
  for (std::size_t i = 0; i + 1 < v->data.size() && v->data[i]; i += 2)
    out += static_cast<char>(v->data[i]);
  return out;
}

class PointerCommandsTest : public testing::CommandSuite<PointerCommandsTest> {
 public:
  static void fill_data(const fs::path& data) {
    // Has to come before anything opens the registry, which would otherwise settle on the user's
    // own state folder.
    state_home();
    const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                            "/tests/fake-platform/make-test-data.py' '" +
                            data.string() + "' >/dev/null";
    // A non-zero exit status throws, so no test goes on with half-made data.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-data.py failed");
  }

 protected:
  // The order matters: the settings folder is chosen and the X server is running before the
  // DesktopPointer is built, and it is attached last, once it is complete.
  void SetUp() override {
    start(Area::Cursor);
    platform::fake_system_params().clear();
    // Each test has its own home, so installed themes and the saved pointer state cannot reach the
    // next one. XCURSOR_THEME is removed because libXcursor prefers it to the theme in the X
    // resources, which is what these tests read.
    home = testing::make_temp_dir("lumetto-pointer-home-");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XCURSOR_THEME");
    testing::config_home();
    xvfb = std::make_unique<testing::XvfbDisplay>("640x480x24");
    pointer = std::make_unique<platform::DesktopPointer>(
        platform::PointerPaths{home, home / "data" / "icons", home / ".icons",
                               testing::config_home(), home / "state" / "pointer-before.json"});
    platform::fake_system_params().attach(pointer.get());
  }
  void TearDown() override {
    // Detached first, because the system parameters outlive the fixture and would keep pointing at
    // an object that dies with it.
    platform::fake_system_params().attach(nullptr);
    xvfb.reset();
    fs::remove_all(home);
    finish();
  }

  fs::path home;
  std::unique_ptr<testing::XvfbDisplay> xvfb;
  std::unique_ptr<platform::DesktopPointer> pointer;
};

TEST_F(PointerCommandsTest, ACatalogueSkinIsOnThePointerUntilRestored) {
  // Taken before the skin is applied, as the picture that the restore must bring back.
  XClient before;
  const CursorPixels shown_before = before.shown();
  auto applied = call("cursor_apply", {{"id", "1001"}, {"name", "Starry"}, {"cover", nullptr}});
  ASSERT_EQ(applied.kind, Answer::Kind::Json) << applied.text;

  // The registry holds the path of the applied arrow file, so the expected pixels are worked out
  // from that very file.
  const fs::path arrow = utf8_value("Arrow");
  ASSERT_TRUE(fs::is_regular_file(arrow)) << arrow;
  {
    XClient c;
    const auto want = testing::expected_cursor(arrow, skin::CursorRole::kArrow, 32);
    // shown() reads what the server displays over the root window, while load() looks the name up
    // through the theme. Both routes have to end at the same image.
    EXPECT_EQ(c.shown(), want);
    EXPECT_EQ(c.load("left_ptr"), want);
    EXPECT_EQ(c.theme(), "lumetto-1001");
  }
  // Scale 2.0 turns the 32 pixel cursor into one of 64, made from the same arrow file.
  auto bigger = call("cursor_set_scale", {{"scale", 2.0}});
  ASSERT_EQ(bigger.kind, Answer::Kind::Json) << bigger.text;
  EXPECT_EQ(json::parse(bigger.text)["scale"], 2.0);
  EXPECT_EQ(XClient().shown(), testing::expected_cursor(arrow, skin::CursorRole::kArrow, 64));

  auto restored = call("cursor_restore", json::object());
  ASSERT_EQ(restored.kind, Answer::Kind::Json) << restored.text;
  XClient after;
  EXPECT_EQ(after.shown(), shown_before);
  // resources() is empty only if the property is absent or not a string, so this asks for its
  // removal, not for an empty text.
  EXPECT_FALSE(after.resources());
  EXPECT_FALSE(fs::exists(home / "data" / "icons" / "lumetto-1001"));
}

TEST_F(PointerCommandsTest, AFileTheDesktopCannotShowFailsTheReloadAndRollsBack) {
  // The pack of skin 1001 with its arrow replaced by bytes no decoder reads.
  const fs::path work = home / "pack";
  fs::create_directories(work);
  std::ofstream(work / "arrow.cur") << "not a cursor";
  std::ofstream(work / "quillon-config.json")
      << R"({"name":"Bad","configData":[{"objKey":"Arrow","fileName":"arrow.cur"}]})";
  const std::string password = *derive_pack_password("pack.zip");
  const fs::path zip = *fake_data / "packs" / "bad.zip";
  // zip runs inside the work folder so that the entries carry bare names, matching the fileName in
  // the pack's configuration.
  const std::string cmd = "cd '" + work.string() + "' && zip -q -X -P '" + password + "' '" +
                          zip.string() + "' arrow.cur quillon-config.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(*fake_data / "packs" / "bad.json")
      << R"({"file":"bad.zip","fileName":"bad.pack.zip"})";

  XClient before;
  const CursorPixels shown_before = before.shown();
  auto out = call("cursor_apply", {{"id", "bad"}, {"name", "Bad"}, {"cover", nullptr}});
  ASSERT_EQ(out.kind, Answer::Kind::Failure);
  const auto error = json::parse(out.text);
  // The outer message is the command's own, and the part in brackets carries the cause from the
  // pointer, so both layers are checked.
  EXPECT_EQ(error["kind"], "cursor") << out.text;
  EXPECT_EQ(error["message"],
            "系统没有接受光标刷新请求（a cursor file cannot be decoded (os error 3)）");
  EXPECT_EQ(utf8_value("Arrow"), "");  // the defaults are back
  XClient after;
  EXPECT_EQ(after.shown(), shown_before);
  EXPECT_FALSE(after.resources());
}

}  // namespace
}  // namespace app
