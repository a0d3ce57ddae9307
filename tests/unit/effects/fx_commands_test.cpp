// The effects commands through the router: the stored configuration, the overlay's start,
// placement and stop, the tracker's single run, and the argument errors.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/router.h"
#include "effects/fx_overlay.h"
#include "shell/command_table.h"
#include "tests/unit/effects/fx_test_support.h"

namespace {

using app::MonitorRect;
using nlohmann::json;
using namespace std::chrono_literals;

// Waits for a condition, up to a bound that only a fault reaches.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the bound right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the clock, so one that comes true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Tests copy this and change single keys. It leaves out screen and tint, which the stored form
// shows as null.
const json kOn = {
    {"enabled", true}, {"trail", "stardust"}, {"click", "ripple"}, {"k", 1}, {"fps", 60}};

// Runs the commands against a scripted pointer and a shell that records windows, placements and
// events. A command's own effects are there once call returns, so tests check them directly. The
// tracker works on its own thread, so what it does is awaited with eventually or wait_ended.
class FxCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<app::AppState>();
    // Set before any command can start the tracker, so the tracker reads the script and not the
    // real pointer. The lambda holds its own shared pointer, which keeps the script alive as long
    // as the factory.
    state->fx_tracker.set_input_factory(
        [s = script]() -> std::expected<std::unique_ptr<app::PointerInput>, std::string> {
          return std::make_unique<app::testing::ScriptedPointer>(s);
        });
    router.set_state(state);
    app::register_commands(router, app::Area::Fx);
  }
  void TearDown() override {
    // The stop only asks the tracker to end; the wait makes sure it has. The tracker sends its
    // events to the shell, which is destroyed with the fixture soon after.
    app::stop_fx_overlay(shell, *state->fx_running);
    EXPECT_TRUE(state->fx_tracker.wait_ended(5s));
  }

  app::Answer call(const std::string& name, json args = json::object()) {
    app::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    std::promise<app::Answer> p;
    auto fut = p.get_future();
    // The answer may come on another thread; the promise carries it back to the test.
    EXPECT_TRUE(router.invoke(std::move(c), [&](app::Answer a) { p.set_value(std::move(a)); }));
    EXPECT_EQ(fut.wait_for(20s), std::future_status::ready);
    return fut.get();
  }
  std::string configure(const json& config) {
    // A successful configure answers "null". The prefix keeps a failure from matching that and
    // shows its text in the test's output.
    auto a = call("fx_configure", {{"config", config}});
    return a.kind == app::Answer::Kind::Json ? a.text : "failure " + a.text;
  }
  std::string current() { return call("fx_current").text; }
  void monitors(std::optional<std::vector<MonitorRect>> list) {
    // The tracker may be reading the list on its own thread, so a change needs the script's lock.
    std::lock_guard lock(script->mu);
    script->monitors = std::move(list);
  }
  std::size_t count(const std::string& event) { return shell.events_named(event).size(); }

  std::shared_ptr<app::testing::PointerScript> script =
      std::make_shared<app::testing::PointerScript>();
  app::testing::OverlayShell shell;
  app::Router router{shell};
  std::shared_ptr<app::AppState> state;
};

TEST_F(FxCommands, StoresEveryConfigurationEvenThoseThatSwitchOff) {
  EXPECT_EQ(current(), "null");
  json off = kOn;
  off["enabled"] = false;
  EXPECT_EQ(configure(off), "null");
  // The comparison is on text, so it also fixes the key order, the nulls for unset fields and k
  // written as 1.0 though it was sent as 1.
  EXPECT_EQ(
      current(),
      R"({"enabled":false,"trail":"stardust","click":"ripple","screen":null,"k":1.0,"tint":null,"fps":60})");
  EXPECT_TRUE(shell.created.empty());
  EXPECT_FALSE(state->fx_running->load());
  EXPECT_EQ(count("fx:config"), 0u);
}

TEST_F(FxCommands, OpensTheOverlayOverTheMonitorUnderThePointer) {
  // The second monitor starts at x 1920 and has a scale of 1.5, so physical and logical pixels
  // differ in each check below.
  monitors(std::vector<MonitorRect>{{0, 0, 1920, 1080, 1}, {1920, 0, 2880, 1620, 1.5}});
  {
    // The block ends the lock before configure runs, so that the command and the tracker can read
    // the script.
    std::lock_guard lock(script->mu);
    script->pos = app::PointerPosition{2040, 150};
  }
  EXPECT_EQ(configure(kOn), "null");

  ASSERT_EQ(shell.created, std::vector<std::string>{"fx-overlay"});
  const app::WindowOptions w = shell.windows.at("fx-overlay");
  EXPECT_EQ(w.url, "overlay.html");
  EXPECT_EQ(w.title, "Lumetto · 动效");
  EXPECT_TRUE(w.click_through && w.transparent && w.always_on_top && w.skip_taskbar);
  EXPECT_FALSE(w.decorations || w.resizable || w.focus || w.center);
  // Window options are in logical pixels: 1920 / 1.5 = 1280 for x, 2880 / 1.5 = 1920 for the width
  // and 1620 / 1.5 = 1080 for the height.
  EXPECT_EQ(std::tuple(*w.x, *w.y, w.width, w.height), std::tuple(1280, 0, 1920, 1080));
  using B = app::testing::OverlayShell::Bounds;
  ASSERT_FALSE(shell.placed().empty());
  // The placement that follows uses physical pixels, so it is the monitor's rectangle unchanged.
  EXPECT_EQ(shell.placed()[0], (B{1920, 0, 2880, 1620}));

  auto config = shell.events_named("fx:config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].target, "fx-overlay");
  EXPECT_EQ(config[0].payload, current());

  // The tracker runs and speaks in the monitor's logical pixels.
  ASSERT_TRUE(eventually([&] { return !shell.pointer_events().empty(); }));
  // The pointer is taken relative to the monitor and then scaled: (2040 - 1920) / 1.5 = 80 and 150
  // / 1.5 = 100.
  EXPECT_EQ(shell.pointer_events()[0], app::testing::ptr(80, 100));
  EXPECT_EQ(shell.events_named("fx:ptr")[0].target, "fx-overlay");
  EXPECT_TRUE(state->fx_running->load());
}

TEST_F(FxCommands, ALaterConfigurationOnlyReachesThePage) {
  EXPECT_EQ(configure(kOn), "null");
  // A pointer event shows that the tracker's first pass is done. Without this wait its placement
  // could come after the count below and look like the second configure's work.
  ASSERT_TRUE(eventually([&] { return !shell.pointer_events().empty(); }));
  const auto placed = shell.placed().size();  // by the command, then by the tracker's first pass
  json next = kOn;
  next["k"] = 1.5;
  EXPECT_EQ(configure(next), "null");
  EXPECT_EQ(shell.created.size(), 1u);
  EXPECT_EQ(shell.placed().size(), placed);
  auto config = shell.events_named("fx:config");
  ASSERT_EQ(config.size(), 2u);
  EXPECT_NE(config[1].payload.find(R"("k":1.5)"), std::string::npos);
  // Still one open: the second configure left the running tracker alone.
  EXPECT_EQ(script->tracker_opens.load(), 1);
}

TEST_F(FxCommands, NoEffectChosenStopsTheOverlay) {
  EXPECT_EQ(configure(kOn), "null");
  // Waits until the tracker has its input open, so that the zero further down means it was closed
  // and not that it never opened.
  ASSERT_TRUE(eventually([&] { return script->open.load() == 1; }));
  // Enabled, but with no trail, click or screen: this stops the overlay just as switching off
  // does.
  const json none = {{"enabled", true}, {"k", 1}, {"fps", 60}};
  EXPECT_EQ(configure(none), "null");
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"fx-overlay"});
  EXPECT_FALSE(state->fx_running->load());
  // The running flag falls within the command, but the thread ends a little later, so the input
  // count is read only after this wait.
  EXPECT_TRUE(state->fx_tracker.wait_ended(5s));
  EXPECT_EQ(script->open.load(), 0);
  EXPECT_EQ(
      current(),
      R"({"enabled":true,"trail":null,"click":null,"screen":null,"k":1.0,"tint":null,"fps":60})");
  EXPECT_EQ(count("fx:config"), 1u);  // only the first one
}

TEST_F(FxCommands, WithoutMonitorsTheOverlayKeepsTheShellsSizeUntilTheTrackerPlacesIt) {
  monitors(std::vector<MonitorRect>{});
  EXPECT_EQ(configure(kOn), "null");
  const app::WindowOptions w = shell.windows.at("fx-overlay");
  // With no monitor to cover, the position stays unset and the size stays at the WindowOptions
  // defaults.
  EXPECT_FALSE(w.x || w.y);
  EXPECT_EQ(std::pair(w.width, w.height),
            std::pair(app::WindowOptions{}.width, app::WindowOptions{}.height));
  EXPECT_TRUE(shell.placed().empty());
  // Once the tracker has read the empty list too (the command read it first):
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mu);
    return script->monitor_reads >= 2;
  }));
  // Setting this any earlier could let the tracker's first read find the monitor, and the later
  // reread would go untested. That reread comes after about 250 * 8 ms = 2 s, well within the 10 s
  // bound.
  monitors(std::vector<MonitorRect>{{0, 0, 1280, 720, 1}});
  // The tracker reads the list again after 250 passes of 8 ms.
  ASSERT_TRUE(eventually([&] { return !shell.placed().empty(); }));
  EXPECT_EQ(shell.placed()[0], (app::testing::OverlayShell::Bounds{0, 0, 1280, 720}));
}

TEST_F(FxCommands, AWindowThatCannotBeBuiltIsAnErrorAndStartsNothing) {
  shell.refuse_windows = true;
  auto a = call("fx_configure", {{"config", kOn}});
  ASSERT_EQ(a.kind, app::Answer::Kind::Failure);
  EXPECT_EQ(json::parse(a.text), json({{"kind", "unknown"},
                                       {"status", nullptr},
                                       {"message", "overlay window: no display for `fx-overlay`"},
                                       {"code", nullptr}}));
  // The configuration is stored before the window is built, so it survives the failure.
  EXPECT_NE(current(), "null");
  EXPECT_FALSE(state->fx_running->load());
  EXPECT_EQ(count("fx:config"), 0u);
  EXPECT_EQ(script->tracker_opens.load(), 0);
}

TEST_F(FxCommands, WithoutACompositorTheOverlayNeverShowsUntilOneStarts) {
  // This installs the handler that the test calls by hand below. The composited flag is what the
  // shell reports when asked, and the handler announces a change, so the test sets both each time.
  app::follow_compositing(shell, router);
  ASSERT_TRUE(shell.composited_handler);
  shell.composited = false;
  auto a = call("fx_configure", {{"config", kOn}});
  ASSERT_EQ(a.kind, app::Answer::Kind::Failure);
  EXPECT_EQ(json::parse(a.text), json({{"kind", "unknown"},
                                       {"status", nullptr},
                                       {"message", "effects need a compositing desktop"},
                                       {"code", nullptr}}));
  EXPECT_TRUE(shell.created.empty());
  EXPECT_FALSE(state->fx_running->load());
  EXPECT_EQ(count("fx:config"), 0u);
  EXPECT_NE(current(), "null");  // stored all the same
  // Switching off still answers null.
  EXPECT_EQ(configure({{"enabled", false}, {"k", 1}, {"fps", 60}}), "null");

  // A compositor starts: main hears it and its next push shows the overlay.
  shell.composited = true;
  // The handler only sends the event to main; the overlay opens with the configure that follows.
  shell.composited_handler(true);
  ASSERT_EQ(count("fx:composited"), 1u);
  EXPECT_EQ(shell.events_named("fx:composited")[0].payload, "true");
  EXPECT_EQ(shell.events_named("fx:composited")[0].target, "main");
  EXPECT_EQ(configure(kOn), "null");
  EXPECT_EQ(shell.created, std::vector<std::string>{"fx-overlay"});

  // It ends while the overlay shows: the overlay goes at once instead of turning black.
  shell.composited = false;
  shell.composited_handler(false);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"fx-overlay"});
  EXPECT_FALSE(state->fx_running->load());
  EXPECT_EQ(shell.events_named("fx:composited").back().payload, "false");
  EXPECT_EQ(call("fx_configure", {{"config", kOn}}).kind, app::Answer::Kind::Failure);
  EXPECT_FALSE(shell.window_exists("fx-overlay"));
}

TEST_F(FxCommands, ArgumentErrorsChangeNothing) {
  // A missing config, a negative fps and a null config. Each is answered with a bare JSON string,
  // unlike the error object of a window that cannot be built.
  for (const json& args :
       {json::object(), json{{"config", {{"enabled", true}, {"k", 1}, {"fps", -1}}}},
        json{{"config", nullptr}}}) {
    auto a = call("fx_configure", args);
    EXPECT_EQ(a.kind, app::Answer::Kind::Failure) << args;
    EXPECT_TRUE(json::parse(a.text).is_string()) << a.text;
  }
  EXPECT_EQ(current(), "null");
  EXPECT_EQ(call("fx_suppress").kind, app::Answer::Kind::Failure);
  EXPECT_EQ(call("fx_suppress", {{"on", "yes"}}).kind, app::Answer::Kind::Failure);
  // Neither the missing nor the mistyped argument may touch the flag; only the valid call below
  // sets it.
  EXPECT_FALSE(state->fx_suppressed->load());
  EXPECT_EQ(call("fx_suppress", {{"on", true}}).text, "null");
  EXPECT_TRUE(state->fx_suppressed->load());
}

TEST_F(FxCommands, SwitchingOffAndOnQuicklyLeavesOneTracker) {
  const json off = {{"enabled", false}, {"k", 1}, {"fps", 60}};
  // No waits between the commands, so a start can arrive while the tracker before it is still
  // ending.
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(configure(kOn), "null");
    EXPECT_EQ(configure(off), "null");
  }
  EXPECT_EQ(configure(kOn), "null");
  ASSERT_TRUE(eventually([&] { return script->open.load() == 1; }));
  // The highest number of inputs open at once: 1 shows that no two trackers overlapped, even
  // briefly.
  EXPECT_EQ(script->most_open.load(), 1);
  // Racing commands serialise on the lock: still one tracker.
  std::vector<std::thread> racers;
  // Four threads switch on and four switch off. Their answers are not checked, since the order in
  // which they run is open.
  for (int i = 0; i < 8; ++i) racers.emplace_back([&, i] { configure(i % 2 ? off : kOn); });
  for (auto& t : racers) t.join();
  // The race may end either way, so one more start gives a known final state to wait for.
  configure(kOn);
  ASSERT_TRUE(eventually([&] { return script->open.load() == 1; }));
  EXPECT_EQ(script->most_open.load(), 1);
}

TEST(StopFxOverlay, OnlyOnceTheStateIsRegistered) {
  app::testing::OverlayShell shell;
  app::Router router(shell);
  // Put in by hand, so that the first call has a window it could destroy and its leaving it alone
  // means something.
  shell.windows["fx-overlay"] = app::WindowOptions{};
  app::stop_fx_overlay_if_managed(shell, router);
  EXPECT_TRUE(shell.destroyed.empty());

  auto state = std::make_shared<app::AppState>();
  state->fx_running->store(true);
  router.set_state(state);
  app::stop_fx_overlay_if_managed(shell, router);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"fx-overlay"});
  EXPECT_FALSE(state->fx_running->load());
  // No window: the flag alone is cleared.
  state->fx_running->store(true);
  app::stop_fx_overlay_if_managed(shell, router);
  // Still the one entry from the call before: with the window gone, nothing more is destroyed.
  EXPECT_EQ(shell.destroyed.size(), 1u);
  EXPECT_FALSE(state->fx_running->load());
}

}  // namespace
