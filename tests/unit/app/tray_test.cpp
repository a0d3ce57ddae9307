// The tray's menu, tray_sync, app_set_close_to_tray and the close request of `main`, on the
// recording shell. The real tray host is exercised by tests/desktop.
#include "app/tray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "app/app_state.h"
#include "app/router.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"
#include "tests/support/router_call.h"

namespace app {
namespace {

using nlohmann::json;

// Each test gets a new recording shell, router and state, with just the tray commands registered.
// The tray is not built in SetUp, because some tests must change the shell first or do without a
// tray; the others call build_tray before they use shell.tray.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<AppState>();
    router.set_state(state);
    register_commands(router, Area::Tray);
  }
  // The three bytes serve as the icon image; the start test finds them unchanged in the tray's
  // options.
  void build_tray() { create_app_tray(shell, router, *state, {1, 2, 3}); }

  Answer call(const std::string& name, json args) {
    return testing::call_command(router, name, std::move(args));
  }

  // A complete, valid argument for tray_sync. The labels, the tooltip and fxEnabled differ from
  // the tray's start values, so an applied sync can be told from one that was refused. canRestore
  // matches its start value and has to be flipped to show a change.
  static json full_sync() {
    return {{"show", "Open Lumetto"}, {"fx", "Cursor effects"}, {"restore", "Restore defaults"},
            {"quit", "Quit"},         {"tooltip", "Lumetto 2"}, {"fxEnabled", true},
            {"canRestore", false}};
  }

  testing::FakeShell shell;
  // Built from shell, so it must be declared after it.
  Router router{shell};
  std::shared_ptr<AppState> state;
};

TEST_F(TrayTest, StartsWithTheBuiltInMenu) {
  build_tray();
  ASSERT_TRUE(shell.tray);
  const TrayOptions& options = shell.tray->options;
  EXPECT_EQ(options.id, "main");
  EXPECT_EQ(options.tooltip, "Lumetto");
  EXPECT_FALSE(options.menu_on_left_click);
  EXPECT_EQ(options.icon_png, (std::vector<std::uint8_t>{1, 2, 3}));
  using K = TrayMenuEntry::Kind;
  struct Row {
    K kind;
    const char *id, *text;
    bool enabled;
  } want[] = {{K::Item, "show", "打开Lumetto", true}, {K::Separator, "", "", true},
              {K::Check, "fx", "鼠标动效", true},     {K::Item, "restore", "还原默认光标", false},
              {K::Separator, "", "", true},           {K::Item, "quit", "退出", true}};
  // Must stop the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(options.menu.size(), std::size(want));
  for (std::size_t i = 0; i < options.menu.size(); ++i) {
    EXPECT_EQ(options.menu[i].kind, want[i].kind) << i;
    EXPECT_EQ(options.menu[i].id, want[i].id) << i;
    EXPECT_EQ(options.menu[i].text, want[i].text) << i;
    EXPECT_EQ(options.menu[i].enabled, want[i].enabled) << i;
    // Holds for the check entry too: the cursor effects start without a mark until a sync sets it.
    EXPECT_FALSE(options.menu[i].checked) << i;
  }
  EXPECT_TRUE(tray_present(*state));
  EXPECT_TRUE(state->close_to_tray);
  EXPECT_EQ(call("tray_state", json::object()).text, R"({"present":true,"reason":null})");
}

TEST_F(TrayTest, NoTrayHostMeansNoTrayAndNoClosingToIt) {
  // Has to be set before build_tray, which finds out during the call whether there is a host.
  shell.tray_host = false;
  // Text still waiting in the buffer would land in the capture, and the whole captured text is
  // compared below.
  std::fflush(stderr);
  ::testing::internal::CaptureStderr();
  build_tray();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tray unavailable: no tray host\n");
  EXPECT_FALSE(tray_present(*state));
  EXPECT_FALSE(state->close_to_tray);
  // The page learns why, to show it instead of the close-to-tray choice.
  EXPECT_EQ(call("tray_state", json::object()).text,
            R"({"present":false,"reason":"no tray host"})");

  // Setting it true builds nothing: closing `main` still ends the program.
  EXPECT_EQ(call("app_set_close_to_tray", {{"enabled", true}}).text, "null");
  // False lets the close go ahead. The true sent just before must not turn it into a hide, since
  // no icon exists to bring the window back.
  EXPECT_FALSE(on_window_event(shell, router, "main", WindowEvent::CloseRequested));
  EXPECT_EQ(shell.exit_code, 0);
  // tray_sync answers null and changes nothing.
  EXPECT_EQ(call("tray_sync", {{"sync", full_sync()}}).text, "null");
}

TEST_F(TrayTest, SyncAppliesEveryValueAsSent) {
  build_tray();
  json s = full_sync();
  s["tooltip"] = "";  // an empty text is used as it is
  s["extra"] = 1;     // other members are ignored
  EXPECT_EQ(call("tray_sync", {{"sync", s}}).text, "null");
  // A reference, so the later syncs in this test are seen through it as well.
  auto& t = *shell.tray;
  EXPECT_EQ(t.texts["show"], "Open Lumetto");
  EXPECT_EQ(t.texts["fx"], "Cursor effects");
  EXPECT_EQ(t.texts["restore"], "Restore defaults");
  EXPECT_EQ(t.texts["quit"], "Quit");
  EXPECT_EQ(t.tooltip, "");
  EXPECT_TRUE(t.checked["fx"]);
  EXPECT_FALSE(t.enabled["restore"]);

  // Both flags are now the opposite of the first sync, which shows that each is set and cleared by
  // its own member.
  s["fxEnabled"] = false;
  s["canRestore"] = true;
  EXPECT_EQ(call("tray_sync", {{"sync", s}}).text, "null");
  EXPECT_FALSE(t.checked["fx"]);
  EXPECT_TRUE(t.enabled["restore"]);

  // A change that fails does not stop the ones after it.
  t.failing = {"fx"};
  s["quit"] = "Exit";
  // Goes from true back to false, so the check below cannot pass on the value left by the sync
  // before.
  s["canRestore"] = false;
  EXPECT_EQ(call("tray_sync", {{"sync", s}}).text, "null");
  EXPECT_EQ(t.texts["quit"], "Exit");
  EXPECT_FALSE(t.enabled["restore"]);
}

TEST_F(TrayTest, AnInvalidSyncChangesNothing) {
  build_tray();
  // Each case spoils one thing in an otherwise valid sync, so the error can have just one cause.
  // The lambdas are called on the spot to build their values.
  struct Case {
    const char* what;
    json sync;
    std::string error_part;
  } cases[] = {
      {"no canRestore",
       [] {
         json s = full_sync();
         s.erase("canRestore");
         return s;
       }(),
       "missing field `canRestore`"},
      {"a number for a label",
       [] {
         json s = full_sync();
         s["show"] = 5;
         return s;
       }(),
       "expected a string for `show`"},
      {"a text for a flag",
       [] {
         json s = full_sync();
         s["fxEnabled"] = "true";
         return s;
       }(),
       "expected a boolean for `fxEnabled`"},
      {"not an object", json::array({1}), "expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = call("tray_sync", {{"sync", c.sync}});
    ASSERT_EQ(a.kind, Answer::Kind::Failure);
    // The text of a failure is itself a JSON string; parsing it removes the quotes and escapes
    // before the comparison.
    const std::string text = json::parse(a.text).get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `sync` for command `tray_sync`: ")) << text;
    EXPECT_NE(text.find(c.error_part), std::string::npos) << text;
    // In the first case show, fx and the tooltip are valid and only canRestore is absent, yet the
    // old values stay. So the whole argument has to be checked before the first change is made to
    // the tray.
    EXPECT_EQ(shell.tray->texts["show"], "打开Lumetto");
    EXPECT_FALSE(shell.tray->checked["fx"]);
    EXPECT_EQ(shell.tray->tooltip, "Lumetto");
  }
  Answer missing = call("tray_sync", json::object());
  EXPECT_EQ(missing.kind, Answer::Kind::Failure);
}

TEST_F(TrayTest, ClosingMainHidesItWhileClosingToTheTray) {
  build_tray();
  shell.create_window({.label = "main"});
  shell.create_window({.label = "fx-overlay"});
  // True means that the request was taken over: the window is hidden and must not be closed by the
  // shell.
  EXPECT_TRUE(on_window_event(shell, router, "main", WindowEvent::CloseRequested));
  EXPECT_FALSE(shell.exit_code);
  EXPECT_TRUE(shell.window_exists("fx-overlay"));
  EXPECT_EQ(shell.calls.back(), std::make_pair(std::string("hide"), std::string("main")));

  // A left click shows it again: un-minimised, shown and focused, in that order.
  shell.calls.clear();
  // A right click and a double click leave the window alone. The calls were cleared before, so one
  // stray call would show here.
  shell.tray->options.on_icon(TrayIconEvent::RightUp);
  shell.tray->options.on_icon(TrayIconEvent::DoubleClick);
  EXPECT_TRUE(shell.calls.empty());
  shell.tray->options.on_icon(TrayIconEvent::LeftUp);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(shell.calls,
            (std::vector<P>{{"unminimize", "main"}, {"show", "main"}, {"focus", "main"}}));

  // Other windows' close requests and other events take their normal course.
  EXPECT_FALSE(on_window_event(shell, router, "fx-overlay", WindowEvent::CloseRequested));
  EXPECT_FALSE(on_window_event(shell, router, "main", WindowEvent::Destroyed));
  EXPECT_FALSE(shell.exit_code);

  // Not closing to the tray: the overlay goes and the program ends with 0.
  EXPECT_EQ(call("app_set_close_to_tray", {{"enabled", false}}).text, "null");
  // Set by hand to stand for running cursor effects; ending the program has to reset it along with
  // closing the overlay.
  state->fx_running->store(true);
  EXPECT_FALSE(on_window_event(shell, router, "main", WindowEvent::CloseRequested));
  EXPECT_EQ(shell.exit_code, 0);
  EXPECT_FALSE(shell.window_exists("fx-overlay"));
  EXPECT_FALSE(state->fx_running->load());

  // The text "true" is not a boolean. If it were converted, the setting would change from false to
  // true, which the last check would notice.
  Answer bad = call("app_set_close_to_tray", {{"enabled", "true"}});
  EXPECT_EQ(bad.kind, Answer::Kind::Failure);
  EXPECT_FALSE(state->close_to_tray);
}

TEST_F(TrayTest, MenuChoices) {
  build_tray();
  shell.create_window({.label = "main"});
  auto& on_menu = shell.tray->options.on_menu;
  on_menu("fx");
  on_menu("restore");
  // An id that the menu does not know is ignored; the total of two events below proves that it
  // sent nothing.
  on_menu("nothing");
  auto fx = shell.events_named("tray:fx");
  auto restore = shell.events_named("tray:restore");
  ASSERT_EQ(fx.size(), 1u);
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_EQ(fx[0].target, "main");
  EXPECT_EQ(restore[0].target, "main");
  EXPECT_EQ(shell.events.size(), 2u);
  // The menu choice only tells the page; the check mark waits for its tray_sync.
  EXPECT_FALSE(shell.tray->checked["fx"]);
  EXPECT_FALSE(shell.exit_code);

  on_menu("show");
  // Showing from the menu ends with the same focus call as a left click on the icon.
  EXPECT_EQ(shell.calls.back(), std::make_pair(std::string("focus"), std::string("main")));
  shell.create_window({.label = "fx-overlay"});
  // Quitting from the menu ends the program even while closing to the tray is on, because it is
  // not a close request for the window.
  on_menu("quit");
  EXPECT_EQ(shell.exit_code, 0);
  EXPECT_FALSE(shell.window_exists("fx-overlay"));
}

TEST_F(TrayTest, WithoutAStateClosingMainEndsTheProgram) {
  // This router was never given a state, so there is no close_to_tray to read. The handler has to
  // cope with that and take the ending course, not the hiding one.
  Router bare(shell);
  EXPECT_FALSE(on_window_event(shell, bare, "main", WindowEvent::CloseRequested));
  EXPECT_EQ(shell.exit_code, 0);
}

}  // namespace
}  // namespace app
