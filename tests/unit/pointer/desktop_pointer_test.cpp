// The desktop pointer on a private X server: the theme made from the cursor values, what
// running and new X clients see, the desktop's settings, restore and failures.
#include "platform/linux/desktop_pointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/linux/cursor_theme.h"
#include "platform/linux/desktop_settings.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/x_pointer.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/effects/xvfb_display.h"
#include "tests/unit/pointer/pointer_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::DesktopPointer;
using platform::FileRegistry;
using platform::PointerPaths;
using skin::CursorRole;
using testing::CursorPixels;
using testing::XClient;

// Builds the registry's string form: two bytes per character, low byte first, then a two-byte
// terminator. "A" becomes 65, 0, 0, 0. Each input byte becomes a unit of its own, so the text must
// be ASCII.
std::vector<std::uint8_t> wide(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (unsigned char c : text) {
    out.push_back(c);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The 17-role fixture pack of the studio's fixtures script, made once.
const fs::path& roles17() {
  // The static local runs the script once per process. The folder name matters: its number is
  // dropped when the theme is named, which gives lumetto-pack17.
  static const fs::path dir = [] {
    auto d = testing::make_temp_dir("lumetto-roles17-") / "pack17-1700000000000";
    const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                            "/tests/unit/create/make_studio_fixtures.py' --roles17 '" +
                            d.string() + "'";
    // A throw leaves the static uninitialised, so the next caller tries again instead of getting a
    // folder that was never filled.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixtures failed");
    return d;
  }();
  return dir;
}

// Looks for a still cursor first and then for an animated one. It throws when neither exists, so a
// missing fixture cannot end up as an empty path in the registry.
fs::path role_file(const std::string& value) {
  for (const char* ext : {".cur", ".ani"})
    if (fs::exists(roles17() / (value + ext))) return roles17() / (value + ext);
  throw std::runtime_error("no fixture for " + value);
}

// Gives each test its own home, icon folders, registry file and X server. A test writes cursor
// values with the helpers and then calls sync, which applies them, or restores the old pointer
// once write_defaults has been used.
class PointerTest : public ::testing::Test {
 protected:
  // The environment is prepared before any client connects. XCURSOR_THEME and XCURSOR_SIZE are
  // cleared because libXcursor prefers them to the X resources, which would hide what sync
  // publishes.
  void SetUp() override {
    root = testing::make_temp_dir("lumetto-pointer-");
    paths.home = root / "home";
    paths.icons = root / "data" / "icons";
    paths.home_icons = paths.home / ".icons";
    paths.config_home = testing::config_home();
    paths.record = root / "state" / "pointer-before.json";
    fs::create_directories(paths.home);
    ::setenv("HOME", paths.home.c_str(), 1);  // libXcursor finds ~/.icons by HOME
    ::unsetenv("XCURSOR_THEME");
    ::unsetenv("XCURSOR_SIZE");
    ::unsetenv("SystemRoot");
    xvfb = std::make_unique<testing::XvfbDisplay>("640x480x24");
    reg = std::make_unique<FileRegistry>(root / "state" / "registry.json");
    pointer = std::make_unique<DesktopPointer>(paths);
    // Clears the GNOME cursor setting so that a value from an earlier test cannot satisfy or upset
    // a check.
    platform::set_gnome_cursor({});
  }
  void TearDown() override {
    // The pointer goes first, while its server still runs, and the folder goes last, when nothing
    // uses it any more.
    pointer.reset();
    xvfb.reset();
    fs::remove_all(root);
  }

  void set_value(const std::string& name, const std::string& text) {
    auto k = reg->create_key("Control Panel\\Cursors");
    reg->set_value(k->first, name, platform::kRegExpandSz, wide(text));
    reg->close_key(k->first);
  }
  // Only the low byte is written, so px must stay below 256: 48 is stored as 48, 0, 0, 0, but 300
  // would be stored as 44.
  void set_base_size(std::uint32_t px) {
    auto k = reg->create_key("Control Panel\\Cursors");
    reg->set_value(k->first, "CursorBaseSize", platform::kRegDword,
                   {static_cast<std::uint8_t>(px), 0, 0, 0});
    reg->close_key(k->first);
  }
  // The pack's values, as the install job writes them.
  void write_pack(const std::vector<std::string>& values) {
    // Registry value names and fixture file names are the same words, so one list supplies both.
    for (const auto& v : values) set_value(v, role_file(v).string());
  }
  void write_all_roles() {
    write_pack({"Arrow", "Help", "AppStarting", "Wait", "Crosshair", "IBeam", "NWPen", "No",
                "SizeNS", "SizeWE", "SizeNWSE", "SizeNESW", "SizeAll", "UpArrow", "Hand", "Pin",
                "Person"});
  }
  // The default scheme without a Windows folder, as the restore writes it.
  void write_defaults() {
    auto k = reg->create_key("Control Panel\\Cursors");
    // The results are ignored because a role that was never set reports not found, which is fine
    // here.
    for (const auto& role : platform::x_cursor_roles())
      reg->delete_value(k->first, std::string(role.value));
    reg->set_value(k->first, "Crosshair", platform::kRegExpandSz, wide(""));
    reg->set_value(k->first, "IBeam", platform::kRegExpandSz, wide(""));
    reg->close_key(k->first);
  }
  // The theme is named after the pack's folder without its number: pack17-1700000000000 gives
  // lumetto-pack17.
  fs::path theme_dir() { return paths.icons / "lumetto-pack17"; }

  fs::path root;
  PointerPaths paths;
  std::unique_ptr<testing::XvfbDisplay> xvfb;
  std::unique_ptr<FileRegistry> reg;
  std::unique_ptr<DesktopPointer> pointer;
};

TEST_F(PointerTest, TheArrowIsOnTheScreenAndNewClientsLoadIt) {
  XClient before;
  // Taken before sync, so that the test can prove the screen changed and did not merely look right
  // from the start.
  const CursorPixels server_default = before.shown();
  write_pack({"Arrow", "Hand", "Wait"});
  ASSERT_FALSE(pointer->sync(*reg));

  // 32 is the size in effect as long as the registry holds no CursorBaseSize.
  const CursorPixels arrow = testing::expected_cursor(role_file("Arrow"), CursorRole::kArrow, 32);
  // Connects after sync on purpose, because Xlib reads the resource string when a display is
  // opened.
  XClient client;
  EXPECT_EQ(client.shown(), arrow);
  EXPECT_NE(client.shown(), server_default);
  EXPECT_EQ(client.theme(), "lumetto-pack17");
  EXPECT_EQ(client.size(), 32);
  EXPECT_EQ(client.load("left_ptr"), arrow);
  EXPECT_EQ(client.load("pointer"),
            testing::expected_cursor(role_file("Hand"), CursorRole::kHand, 32));
  // The theme lives in the data folder, reached from ~/.icons, and is the default theme.
  EXPECT_TRUE(fs::is_regular_file(theme_dir() / "cursors" / "left_ptr"));
  EXPECT_EQ(fs::read_symlink(paths.home_icons / "lumetto-pack17"), theme_dir());
  EXPECT_EQ(testing::read_bytes(paths.home_icons / "default" / "index.theme"),
            "[Icon Theme]\nInherits=lumetto-pack17\n");
  auto gnome = platform::gnome_cursor();
  EXPECT_EQ(gnome.theme, "lumetto-pack17");
  EXPECT_EQ(gnome.size, 32);
}

TEST_F(PointerTest, AWindowManagersDeviceCursorOnTheRootIsReplacedAndGivenBack) {
  // Window managers such as openbox give the root window a cursor of the pointer device's own;
  // it wins over the root window's own cursor, and no change by name reaches it.
  XClient wm;
  Display* d = wm.display();
  int major = 2, minor = 0, device = 0;
  // A client has to announce its XInput 2 version before it makes other requests of that
  // extension.
  ASSERT_EQ(XIQueryVersion(d, &major, &minor), Success);
  int n = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &n);
  // XIDefineCursor works per device, so the id of the master pointer is needed. Zero stays as the
  // mark for none found, as real devices do not have that id.
  for (int i = 0; i < n; ++i)
    if (devices[i].use == XIMasterPointer) device = devices[i].deviceid;
  XIFreeDeviceInfo(devices);
  ASSERT_GT(device, 0);
  const Cursor wm_cursor = XCreateFontCursor(d, XC_left_ptr);
  XFixesSetCursorName(d, wm_cursor, "left_ptr");
  XIDefineCursor(d, device, DefaultRootWindow(d), wm_cursor);
  // XSync waits until the server has handled the requests, so the cursor read next is the window
  // manager's.
  XSync(d, False);
  const CursorPixels before = wm.shown();

  write_pack({"Arrow"});
  ASSERT_FALSE(pointer->sync(*reg));
  EXPECT_EQ(XClient().shown(),
            testing::expected_cursor(role_file("Arrow"), CursorRole::kArrow, 32));
  write_defaults();
  ASSERT_FALSE(pointer->sync(*reg));
  EXPECT_EQ(XClient().shown(), before);
}

TEST_F(PointerTest, ARunningClientsNamedCursorChangesAtOnce) {
  XClient app;
  // Loading from a named theme gives a real themed cursor. libXcursor also attaches the name
  // "xterm" to it on the server, which is what lets another client replace it by name.
  XcursorSetTheme(app.display(), "Adwaita");
  const Cursor text = XcursorLibraryLoadCursor(app.display(), "xterm");
  ASSERT_NE(text, 0u);
  Window w = XCreateSimpleWindow(app.display(), DefaultRootWindow(app.display()), 100, 100, 200,
                                 200, 0, 0, 0);
  XDefineCursor(app.display(), w, text);
  XMapWindow(app.display(), w);
  // The window and its cursor must exist on the server before sync runs over a connection of its
  // own.
  XSync(app.display(), False);
  write_pack({"Arrow", "IBeam"});
  ASSERT_FALSE(pointer->sync(*reg));
  // The client has not reloaded anything: the cursor it already defined for the window must show
  // the new image. The point 50, 50 lies well inside the 200 by 200 window.
  EXPECT_EQ(app.shown_over(w, 50, 50),
            testing::expected_cursor(role_file("IBeam"), CursorRole::kIbeam, 32));
}

TEST_F(PointerTest, EveryMappedNameResolvesToItsRolesImage) {
  write_all_roles();
  ASSERT_FALSE(pointer->sync(*reg));
  XClient client;
  std::size_t names = 0;
  for (const auto& role : platform::x_cursor_roles()) {
    // One expected image per role is compared with what each of the role's names loads, so an
    // alias that points at another role is caught.
    const auto want = testing::expected_cursor(role_file(std::string(role.value)), role.role, 32);
    for (std::size_t i = 0; i < role.names.size(); ++i) {
      const std::string name(role.names[i]);
      SCOPED_TRACE(name);
      EXPECT_EQ(client.load(name), want);
      // The first name of a role is a regular file and the remaining names are links to an image,
      // so pixels are not stored once per alias.
      EXPECT_EQ(fs::is_symlink(theme_dir() / "cursors" / name), i > 0);
      ++names;
    }
  }
  // Guards against a shrunken table, with which the loop above would pass while checking very
  // little.
  EXPECT_GT(names, 60u);
  // Pin and Person have no X name: nothing else is in the theme.
  std::size_t files = 0;
  // Adds one for each entry that is not a link, so the sum is the number of image files, which
  // must be one per role.
  for (auto& e : fs::directory_iterator(theme_dir() / "cursors")) files += !e.is_symlink();
  EXPECT_EQ(files, platform::x_cursor_roles().size());
}

TEST_F(PointerTest, AnAnimatedStateKeepsEveryFrameAndItsDelay) {
  write_pack({"Arrow", "Wait"});
  // 80 is not among the standard sizes and has to be added to them, which is why it appears in the
  // list below.
  set_base_size(80);
  ASSERT_FALSE(pointer->sync(*reg));
  const fs::path file = theme_dir() / "cursors" / "watch";
  for (std::uint32_t size : {24u, 32u, 48u, 64u, 80u, 96u, 128u}) {
    SCOPED_TRACE(size);
    // Reads the file directly, without a theme lookup. The library picks the nearest size it
    // finds, so the pixel comparison is what proves that the exact size is there.
    XcursorImages* images = XcursorFilenameLoadImages(file.c_str(), static_cast<int>(size));
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->nimage, 6);
    for (int n = 0; n < images->nimage; ++n) {
      // Frame n is compared with frame n of the source, so lost, repeated or reordered frames
      // fail. The delay is checked apart because it is not part of the pixels.
      EXPECT_EQ(testing::pixels_of(images->images[n]),
                testing::expected_cursor(role_file("Wait"), CursorRole::kWait, size, n));
      EXPECT_EQ(images->images[n]->delay,
                testing::frame_ms_of(role_file("Wait"), CursorRole::kWait));
    }
    // The loaded images belong to the caller and are freed for each size.
    XcursorImagesDestroy(images);
  }
}

TEST_F(PointerTest, TheSizeChangesTheImageAndRestoreGivesEverythingBack) {
  XClient before;
  const std::string resources = "Xft.dpi:\t96\nXcursor.theme:\tAdwaita\n";
  // The resources name a theme but no size, and a default theme exists below. Both have to come
  // back exactly as they were.
  before.set_resources(resources);
  const CursorPixels shown_before = before.shown();
  fs::create_directories(paths.home_icons / "default");
  std::ofstream(paths.home_icons / "default" / "index.theme") << "[Icon Theme]\nInherits=Mine\n";

  // What the program's own toolkit is told to load from after each change.
  std::vector<std::pair<std::string, std::uint32_t>> told;
  pointer->set_theme_listener(
      [&told](const std::string& theme, std::uint32_t size) { told.emplace_back(theme, size); });

  write_pack({"Arrow", "Hand"});
  ASSERT_FALSE(pointer->sync(*reg));
  ASSERT_FALSE(pointer->sync(*reg, 48));  // the size call, before CursorBaseSize holds it
  set_base_size(48);
  {
    XClient c;
    EXPECT_EQ(c.shown(), testing::expected_cursor(role_file("Arrow"), CursorRole::kArrow, 48));
    EXPECT_EQ(c.size(), 48);
    // The theme line is replaced where it stands, the missing size line is added at the end, and
    // the unrelated Xft.dpi line is left alone.
    EXPECT_EQ(c.resources(), "Xft.dpi:\t96\nXcursor.theme:\tlumetto-pack17\nXcursor.size:\t48\n");
    EXPECT_EQ(platform::gnome_cursor().size, 48);
  }
  // 144 is no standard size: the theme is made again with it.
  ASSERT_FALSE(pointer->sync(*reg, 144));
  EXPECT_EQ(XClient().shown().width, 144u);

  // From here the registry holds the default scheme, so the next sync restores instead of
  // applying.
  write_defaults();
  ASSERT_FALSE(pointer->sync(*reg));
  XClient after;
  EXPECT_EQ(after.shown(), shown_before);
  EXPECT_EQ(after.resources(), resources);
  // Four changes were told: the first apply at 32, the two size calls and the restore. Writing
  // CursorBaseSize alone tells nothing. The last size is the one a new client works out, as the
  // restored resources name none.
  const std::vector<std::pair<std::string, std::uint32_t>> want{
      {"lumetto-pack17", 32u},
      {"lumetto-pack17", 48u},
      {"lumetto-pack17", 144u},
      {"Adwaita", static_cast<std::uint32_t>(after.size())}};
  EXPECT_EQ(told, want);
  EXPECT_FALSE(fs::exists(theme_dir()));
  EXPECT_FALSE(fs::exists(paths.home_icons / "lumetto-pack17"));
  // The record of the earlier state goes once it has been put back, so a later apply can record
  // afresh.
  EXPECT_FALSE(fs::exists(paths.record));
  EXPECT_EQ(testing::read_bytes(paths.home_icons / "default" / "index.theme"),
            "[Icon Theme]\nInherits=Mine\n");
  auto gnome = platform::gnome_cursor();
  EXPECT_FALSE(gnome.theme);
  EXPECT_FALSE(gnome.size);
}

TEST_F(PointerTest, RestoreWithoutResourcesOrDefaultThemeRemovesWhatItMade) {
  XClient before;
  // There is no resource string at all at the start, so the restore must take the property away
  // again and not leave an edited one behind.
  ASSERT_FALSE(before.resources());
  const CursorPixels shown_before = before.shown();
  write_pack({"Arrow"});
  ASSERT_FALSE(pointer->sync(*reg));
  ASSERT_TRUE(XClient().resources());
  write_defaults();
  ASSERT_FALSE(pointer->sync(*reg));
  XClient after;
  EXPECT_FALSE(after.resources());
  EXPECT_EQ(after.shown(), shown_before);
  EXPECT_FALSE(fs::exists(paths.home_icons / "default"));
}

TEST_F(PointerTest, AnotherSkinReplacesTheThemeAndKeepsTheFirstRecord) {
  XClient before;
  before.set_resources("Xcursor.size:\t24\n");
  write_pack({"Arrow"});
  ASSERT_FALSE(pointer->sync(*reg));
  // The record describes the user's own pointer. If the second skin recorded again, it would note
  // the first skin as the earlier state, and a restore would bring that back.
  const std::string record = testing::read_bytes(paths.record);
  // The second skin's folder, as a later install names it.
  const fs::path second = root / "skin2-1700000000001";
  fs::create_directories(second);
  // The hand image serves as the second skin's arrow, so the picture on the screen shows which
  // skin is in effect.
  fs::copy_file(role_file("Hand"), second / "arrow.cur");
  set_value("Arrow", (second / "arrow.cur").string());
  ASSERT_FALSE(pointer->sync(*reg));
  EXPECT_TRUE(fs::exists(paths.icons / "lumetto-skin2"));
  EXPECT_FALSE(fs::exists(theme_dir()));
  EXPECT_EQ(testing::read_bytes(paths.record), record);
  EXPECT_EQ(XClient().shown(),
            testing::expected_cursor(second / "arrow.cur", CursorRole::kArrow, 32));
}

TEST_F(PointerTest, StartUpReassertsWhatALoginForgot) {
  write_pack({"Arrow"});
  ASSERT_FALSE(pointer->sync(*reg));
  // The time of writing is kept to show later that resume reused the theme on disk.
  const auto written = fs::last_write_time(theme_dir() / "index.theme");
  // A new login: the server's resources and cursors are gone.
  xvfb.reset();
  xvfb = std::make_unique<testing::XvfbDisplay>("640x480x24");
  // The second argument says that a skin is applied. The new server knows nothing of it, so the
  // resources and the cursors have to be set again from the existing theme.
  ASSERT_FALSE(pointer->resume(*reg, true));
  XClient c;
  EXPECT_EQ(c.theme(), "lumetto-pack17");
  EXPECT_EQ(c.shown(), testing::expected_cursor(role_file("Arrow"), CursorRole::kArrow, 32));
  EXPECT_EQ(fs::last_write_time(theme_dir() / "index.theme"), written);  // not made again
  // Nothing applied and nothing recorded: nothing is done.
  DesktopPointer other(PointerPaths{paths.home, root / "other-icons", paths.home_icons,
                                    paths.config_home, root / "no-record.json"});
  // This instance has its own icon folder and record path, and neither exists. With no skin
  // applied, resume must succeed without creating the folder.
  ASSERT_FALSE(other.resume(*reg, false));
  EXPECT_FALSE(fs::exists(root / "other-icons"));
}

TEST_F(PointerTest, FailuresChangeNothingAndSayWhy) {
  XClient before;
  const CursorPixels shown_before = before.shown();
  // Each case sets up one cause of failure and names the error that sync must return. The cases
  // run in order on one registry, so the later ones overwrite the bad Arrow value of the first.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::error_code error;
  } cases[] = {
      {"undecodable file",
       [&] {
         std::ofstream(root / "bad.cur") << "not a cursor";
         set_value("Arrow", (root / "bad.cur").string());
       },
       platform::PointerError::kUndecodable},
      {"no display",
       [&] {
         write_pack({"Arrow"});
         ::setenv("DISPLAY", ":999", 1);
       },
       platform::PointerError::kNoDisplay},
      {"unwritable theme folder",
       [&] {
         write_pack({"Arrow"});
         fs::create_directories(paths.icons.parent_path());
         // A regular file in this place makes any path below it fail with "not a directory", even
         // for a user whom permissions would not stop.
         std::ofstream(paths.icons) << "a file where the folder goes";
       },
       std::make_error_code(std::errc::not_a_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved in each round because a case may change it. It is put back before the client below
    // connects, which needs the real server.
    const std::string display = std::getenv("DISPLAY");
    c.arrange();
    EXPECT_EQ(pointer->sync(*reg), c.error);
    ::setenv("DISPLAY", display.c_str(), 1);
    XClient after;
    EXPECT_EQ(after.shown(), shown_before);
    EXPECT_FALSE(after.resources());
    EXPECT_FALSE(fs::exists(paths.home_icons / "default"));
    // The error code overloads are used because these paths need not exist after a failure, and a
    // missing one must not throw.
    std::error_code ec;
    fs::remove(paths.icons, ec);
    fs::remove(paths.record, ec);  // what a failed apply's restore would then put back
  }
}

TEST_F(PointerTest, TheStandInsCallsFailWhenTheDesktopRefuses) {
  platform::FakeSystemParams params(*reg);
  params.attach(pointer.get());
  write_pack({"Arrow"});
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":999", 1);
  EXPECT_EQ(params.reload_cursors(2), platform::PointerError::kNoDisplay);
  EXPECT_EQ(params.set_cursor_size(48, 3), platform::PointerError::kNoDisplay);
  // A size the desktop refused is not stored, as Windows stores none it refused.
  auto k = reg->create_key("Control Panel\\Cursors");
  EXPECT_FALSE(reg->query_value(k->first, "CursorBaseSize"));
  reg->close_key(k->first);
  ::setenv("DISPLAY", display.c_str(), 1);
  // The same call as before, now with a reachable display. It must both store the size and change
  // the screen.
  EXPECT_FALSE(params.set_cursor_size(48, 3));
  k = reg->create_key("Control Panel\\Cursors");
  EXPECT_EQ(reg->query_value(k->first, "CursorBaseSize")->data,
            (std::vector<std::uint8_t>{48, 0, 0, 0}));
  reg->close_key(k->first);
  EXPECT_EQ(XClient().shown().width, 48u);
  // The two refused calls count as well: one reload and two size calls.
  EXPECT_EQ(params.calls().size(), 3u);
}

TEST_F(PointerTest, XsettingsdAndPlasmaFollowAndAreGivenBackTheirValues) {
  // Plasma's apply tool, stood in for by a script that notes what it is asked.
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const fs::path calls = root / "plasma-calls";
  std::ofstream(bin / "plasma-apply-cursortheme")
      << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
  fs::permissions(bin / "plasma-apply-cursortheme", fs::perms::owner_all);
  // The script's folder comes first so that it wins over an installed Plasma tool. The rest of
  // PATH stays, because xsettingsd and the shell's programs are looked up there.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // The theme named here is what the restore must hand back to Plasma's tool, as the second line
  // of the calls file shows.
  std::ofstream(testing::config_home() / "kcminputrc") << "[Mouse]\ncursorTheme=Oxygen\n";

  const fs::path conf = root / "xsettingsd.conf";
  const std::string conf_text = "Net/ThemeName \"Adwaita\"\nGtk/CursorThemeName \"Adwaita\"\n";
  std::ofstream(conf) << conf_text;
  pid_t xs = 0;
  // The daemon is optional. Without it xs stays 0, and the wait and the checks that depend on it
  // are passed over.
  if (auto prog = platform::find_program("xsettingsd")) {
    xs = fork();
    if (xs == 0) {
      execl(prog->c_str(), "xsettingsd", "-c", conf.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit ends the child at once, so it neither goes on with the
      // test nor runs the parent's exit handlers.
      _exit(127);
    }
  }
  // The daemon is up once it owns the settings selection.
  XClient c;
  // The number at the end of the selection's name is that of the X screen, here the first one.
  const Atom sel = XInternAtom(c.display(), "_XSETTINGS_S0", False);
  // Waits up to about 15 seconds, 3000 rounds of 5 ms, and not at all when no daemon was started.
  for (int i = 0; xs && XGetSelectionOwner(c.display(), sel) == 0 && i < 3000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  write_pack({"Arrow"});
  ASSERT_FALSE(pointer->sync(*reg));
  EXPECT_EQ(testing::read_bytes(calls), "lumetto-pack17\n");
  if (xs) {
    // The theme line is changed in place and the missing size line is appended, while the
    // unrelated first line stays.
    EXPECT_EQ(testing::read_bytes(conf),
              "Net/ThemeName \"Adwaita\"\nGtk/CursorThemeName \"lumetto-pack17\"\n"
              "Gtk/CursorThemeSize 32\n");
  }
  write_defaults();
  ASSERT_FALSE(pointer->sync(*reg));
  EXPECT_EQ(testing::read_bytes(calls), "lumetto-pack17\nOxygen\n");
  if (xs) {
    EXPECT_EQ(testing::read_bytes(conf), conf_text);
    // The daemon is ended and reaped here, because TearDown knows nothing of this process.
    kill(xs, SIGTERM);
    waitpid(xs, nullptr, 0);
  }
  ::setenv("PATH", path.c_str(), 1);
  // This folder comes from testing::config_home() and is not made by the fixture, so the file is
  // removed by name.
  fs::remove(testing::config_home() / "kcminputrc");
  // The skip comes last, so the Plasma checks have already run and a failure among them still
  // counts.
  if (!xs) GTEST_SKIP() << "xsettingsd is not installed; Plasma was checked";
}

TEST_F(PointerTest, TheThemeInheritsThePreviousOneUnlessThatLeadsBackToDefault) {
  // A theme of the user's that inherits "default", which will inherit the generated theme:
  // libXcursor would look a name neither has up without end.
  fs::create_directories(paths.home_icons / "Loop");
  std::ofstream(paths.home_icons / "Loop" / "index.theme") << "[Icon Theme]\nInherits=default\n";
  fs::create_directories(paths.home_icons / "Mine");
  std::ofstream(paths.home_icons / "Mine" / "index.theme") << "[Icon Theme]\nInherits=Adwaita\n";
  // The expected parents for the looping theme are read from the system's own default theme, since
  // they differ between installations.
  const auto system_default =
      platform::theme_inherits(testing::read_bytes("/usr/share/icons/default/index.theme"));
  struct Case {
    const char* previous;
    std::vector<std::string> inherits;
  } cases[] = {{"Mine", {"Mine"}}, {"Loop", system_default}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous);
    // Makes the case's theme the one in use before the apply, which is where the generated theme
    // gets its parent from.
    XClient().set_resources(std::string("Xcursor.theme:\t") + c.previous + "\n");
    write_pack({"Arrow"});
    ASSERT_FALSE(pointer->sync(*reg));
    EXPECT_EQ(platform::theme_inherits(testing::read_bytes(theme_dir() / "index.theme")),
              c.inherits);
    XClient client;
    // A name that no theme has forces a walk through the whole chain of parents. The call must
    // come back empty, which it could not do if the chain led round in a circle.
    EXPECT_FALSE(client.load("a-name-no-theme-has"));
    write_defaults();
    // Restores before the next case, which would otherwise find the generated theme as the
    // previous one.
    ASSERT_FALSE(pointer->sync(*reg));
    EXPECT_EQ(XClient().resources(), std::string("Xcursor.theme:\t") + c.previous + "\n");
  }
}

TEST_F(PointerTest, AKillAtAnyPointLeavesTheOldPointerOrTheNew) {
  const std::string resources = "Xft.dpi:\t96\n";
  XClient before;
  before.set_resources(resources);
  const CursorPixels shown_before = before.shown();
  const CursorPixels arrow = testing::expected_cursor(role_file("Arrow"), CursorRole::kArrow, 32);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      // The child's standard output becomes the pipe, so the parent can follow its progress by the
      // lines it prints.
      dup2(out[1], 1);
      execl(POINTER_CHURN_BIN, "pointer-churn", root.c_str(), role_file("Arrow").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file.
    // The read below then returns 0 and fails the check instead of waiting forever.
    close(out[1]);
    // Let it get through some applies and restores, then kill it somewhere in the next.
    for (int lines = round % 4; lines > 0;) {
      char c;
      ASSERT_EQ(read(out[0], &c, 1), 1);
      lines -= c == '\n';
    }
    // Spreads the kill over 0 to just under 20 ms: round 11 waits 19547 microseconds, and round 12
    // wraps round to 1324.
    std::this_thread::sleep_for(std::chrono::microseconds((round * 1777) % 20000));
    kill(child, SIGKILL);
    // Waiting for the child to be gone means that nothing still writes to the files read next.
    waitpid(child, nullptr, 0);
    close(out[0]);

    // The next start.
    FileRegistry after_reg(root / "state" / "registry.json");
    auto k = after_reg.create_key("Control Panel\\Cursors");
    // The registry decides which outcome is right: with an Arrow value the new pointer must be
    // complete, without one the old pointer must be back.
    const bool skin = after_reg.query_value(k->first, "Arrow").has_value();
    after_reg.close_key(k->first);
    DesktopPointer next(paths);
    ASSERT_FALSE(next.resume(after_reg, skin));
    XClient c;
    if (skin) {
      EXPECT_EQ(c.shown(), arrow);
      EXPECT_EQ(c.load("left_ptr"), arrow);
      // The record must still hold the original resources, even after rounds in which a killed
      // apply was followed by another start.
      auto record = nlohmann::json::parse(testing::read_bytes(paths.record));
      EXPECT_EQ(record["resources"], resources);
    } else {
      EXPECT_EQ(c.shown(), shown_before);
      EXPECT_EQ(c.resources(), resources);
      EXPECT_FALSE(fs::exists(paths.record));
      std::error_code ec;
      // Either an empty icon folder or none is fine. The error code overload keeps a missing
      // folder from throwing: it returns false, and the second test decides.
      EXPECT_TRUE(fs::is_empty(paths.icons, ec) || !fs::exists(paths.icons));
    }
  }
  // Opened again because the child processes changed the registry file after the fixture's store
  // was made.
  reg = std::make_unique<FileRegistry>(root / "state" / "registry.json");
  // The last round may have ended with the skin applied, so one more restore brings the pointer
  // back to a known state.
  write_defaults();
  ASSERT_FALSE(pointer->sync(*reg));
  XClient end;
  EXPECT_EQ(end.shown(), shown_before);
  EXPECT_EQ(end.resources(), resources);
}

TEST(CursorThemeText, ResourcesAndSettingsAreMergedLineByLine) {
  using platform::with_resource;
  EXPECT_EQ(with_resource("", "Xcursor.theme", "a"), "Xcursor.theme:\ta\n");
  // An existing line is replaced where it stands and the other lines are kept, whereas a missing
  // one is added at the end.
  EXPECT_EQ(with_resource("Xft.dpi:\t96\nXcursor.theme:\tb\n", "Xcursor.theme", "a"),
            "Xft.dpi:\t96\nXcursor.theme:\ta\n");
  // Without a value the line is removed. The old line is found although a space follows its colon
  // instead of a tab.
  EXPECT_EQ(with_resource("Xcursor.theme: b\nXft.dpi:\t96\n", "Xcursor.theme", std::nullopt),
            "Xft.dpi:\t96\n");
  // The whole name must match, so a longer name with the same beginning counts as another
  // resource.
  EXPECT_EQ(with_resource("Xcursor.themeX:\tb\n", "Xcursor.theme", "a"),
            "Xcursor.themeX:\tb\nXcursor.theme:\ta\n");
  EXPECT_EQ(platform::resource_value("Xcursor.size :  24 \n", "Xcursor.size"), "24");
  using platform::with_xsettingsd_value;
  // Neither the commented line nor the longer name is the setting, so both stay and a new line is
  // added.
  EXPECT_EQ(with_xsettingsd_value("# Gtk/CursorThemeSize 9\nGtk/CursorThemeSizeX 1\n",
                                  "Gtk/CursorThemeSize", "32"),
            "# Gtk/CursorThemeSize 9\nGtk/CursorThemeSizeX 1\nGtk/CursorThemeSize 32\n");
  // Spaces around the equals sign and the entries are dropped, and so is the empty entry between
  // the two commas.
  EXPECT_EQ(platform::theme_inherits("[Icon Theme]\nInherits = a, b ,,c\n"),
            (std::vector<std::string>{"a", "b", "c"}));
  // The long number after the last dash is cut off, but a dash followed by a word belongs to the
  // id, as the next case shows.
  EXPECT_EQ(platform::skin_id_of_folder("abc_1-1700000000000"), "abc_1");
  EXPECT_EQ(platform::skin_id_of_folder("my-pack"), "my-pack");
  // 48 is already a standard size and is not listed twice, while 160 below is added to the six.
  EXPECT_EQ(platform::theme_sizes(48), (std::vector<std::uint32_t>{24, 32, 48, 64, 96, 128}));
  EXPECT_EQ(platform::theme_sizes(160), (std::vector<std::uint32_t>{24, 32, 48, 64, 96, 128, 160}));
}

}  // namespace
}  // namespace app
