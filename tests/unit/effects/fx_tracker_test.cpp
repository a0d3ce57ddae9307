// The tracker's passes with a pointer the test moves: which events each pass sends, where the
// overlay goes, and the count of sent events.
#include "effects/fx_tracker.h"

#include <gtest/gtest.h>

#include "tests/unit/effects/fx_test_support.h"

namespace {

using app::MonitorRect;
using app::testing::leave;
using app::testing::ptr;
using nlohmann::json;

// Runs the tracker's passes on the test's own thread, so the script changes only between passes
// and each expected event list is exact. The script and the links are shared pointers: what a test
// stores in them is what the tracker reads on its next pass.
class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    // OverlayShell records bounds only for windows it knows, so without this entry placed() would
    // stay empty.
    shell.windows["fx-overlay"] = app::WindowOptions{};
    links = app::testing::running_links();
    tracker = std::make_unique<app::PointerTracker>(
        shell, links, std::make_unique<app::testing::ScriptedPointer>(script));
  }
  std::vector<json> passes(int n = 1) { return app::testing::run_passes(*tracker, shell, n); }
  void move(double x, double y) {
    std::lock_guard lock(script->mu);
    script->pos = app::PointerPosition{x, y};
  }
  void buttons(bool left, bool right) {
    std::lock_guard lock(script->mu);
    script->left = left;
    script->right = right;
  }
  // A nullopt stands for a monitor list that cannot be read. The tracker notices a new list only
  // at its next monitor read, so tests that need one from the start set it before the first pass.
  void monitors(std::optional<std::vector<MonitorRect>> list) {
    std::lock_guard lock(script->mu);
    script->monitors = std::move(list);
  }

  std::shared_ptr<app::testing::PointerScript> script =
      std::make_shared<app::testing::PointerScript>();
  app::testing::OverlayShell shell;
  app::TrackerLinks links;
  // Declared last, so it is destroyed first, while the shell it sends to still exists.
  std::unique_ptr<app::PointerTracker> tracker;
};

TEST_F(Tracker, ARestingPointerSendsOneEventThenNothing) {
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100)});
  EXPECT_TRUE(passes(50).empty());
  move(101, 100);
  EXPECT_EQ(passes(3), std::vector<json>{ptr(101, 100)});
  // One event for the first position and one for the move; the 52 silent passes add nothing to the
  // count.
  EXPECT_EQ(links.events->load(), 2u);
}

TEST_F(Tracker, DownOnlyOnThePressEdge) {
  passes();
  buttons(true, false);
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100, true)});  // a press while still
  EXPECT_TRUE(passes(5).empty());                               // held, not moving
  move(120, 100);
  EXPECT_EQ(passes(), std::vector<json>{ptr(120, 100)});  // held while moving
  buttons(false, false);
  EXPECT_TRUE(passes().empty());  // the release is no event
  // This counts as a new press only because the pass before it saw the button up.
  buttons(true, false);
  EXPECT_EQ(passes(), std::vector<json>{ptr(120, 100, true)});
}

TEST_F(Tracker, SwappedButtonsMakeTheRightButtonPrimary) {
  passes();
  {
    // The inner block frees the lock before buttons() and passes() run, since both take the same
    // non-recursive mutex.
    std::lock_guard lock(script->mu);
    script->swapped = true;
  }
  buttons(true, false);
  EXPECT_TRUE(passes().empty());  // the left button is the secondary one now
  // One call releases the left button and presses the right one, so the next pass sees only the
  // primary button go down.
  buttons(false, true);
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100, true)});
}

TEST_F(Tracker, CrossingMonitorsPlacesTheOverlayAndRestartsTheStream) {
  monitors(std::vector<MonitorRect>{{0, 0, 1920, 1080, 1}, {1920, -200, 2400, 1600, 1.5}});
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100)});
  using B = app::testing::OverlayShell::Bounds;
  EXPECT_EQ(shell.placed(), (std::vector<B>{{0, 0, 1920, 1080}}));

  // 300 physical pixels right of a 150 % monitor's left edge are 200 logical ones.
  move(2220, 100);
  // Vertically, 100 - (-200) = 300 physical pixels are 200 logical ones as well. The leave comes
  // first, so it closes the old monitor's stream before a position on the new one is sent.
  EXPECT_EQ(passes(), (std::vector<json>{leave(), ptr(200, 200)}));
  // The overlay gets the monitor's physical rectangle, unscaled, although the events carry logical
  // coordinates.
  EXPECT_EQ(shell.placed(), (std::vector<B>{{0, 0, 1920, 1080}, {1920, -200, 2400, 1600}}));
  EXPECT_TRUE(passes(3).empty());
  // The leave counts as an event too: position, leave, position.
  EXPECT_EQ(links.events->load(), 3u);
}

// The monitors cover x from 0 to 1000 and from 1200 to 2200, so 1100 and 1150 lie on neither.
TEST_F(Tracker, AGapBetweenMonitorsGivesOneLeave) {
  monitors(std::vector<MonitorRect>{{0, 0, 1000, 1000, 1}, {1200, 0, 1000, 1000, 1}});
  passes();
  move(1100, 500);
  EXPECT_EQ(passes(), std::vector<json>{leave()});
  move(1150, 500);
  EXPECT_TRUE(passes(5).empty());
  // Back on a monitor: the stream starts again.
  move(100, 100);
  // The same coordinates as the last position sent, yet they are sent again: a leave makes the
  // tracker forget what it sent before.
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100)});
}

TEST_F(Tracker, SuppressionLeavesOnceAndResumesWithoutAMove) {
  passes();
  links.suppressed->store(true);
  EXPECT_EQ(passes(), std::vector<json>{leave()});
  buttons(true, false);
  move(300, 300);
  EXPECT_TRUE(passes(5).empty());  // neither moves nor presses come through
  buttons(false, false);
  links.suppressed->store(false);
  // The pointer moved here while suppressed and has rested since; ending the suppression is enough
  // to send its present position.
  EXPECT_EQ(passes(), std::vector<json>{ptr(300, 300)});
  EXPECT_EQ(links.events->load(), 3u);
}

TEST_F(Tracker, APressDuringSuppressionIsNotReportedLater) {
  passes();
  links.suppressed->store(true);
  passes();
  buttons(true, false);
  // This suppressed pass sends nothing but still notes that the button is down. Otherwise the
  // first pass after the suppression would take the held button for a new press.
  passes();
  links.suppressed->store(false);
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100)});  // held since before: no press
}

TEST_F(Tracker, AnUnreadablePositionChangesNothing) {
  passes();
  {
    std::lock_guard lock(script->mu);
    script->pos.reset();
  }
  buttons(true, false);
  // An unreadable position is not treated as leaving the monitor, so no leave is sent.
  EXPECT_TRUE(passes(3).empty());
  move(100, 100);
  // The button went down while the position was unreadable: its state was still kept.
  EXPECT_TRUE(passes().empty());
}

TEST_F(Tracker, MonitorsAreReadEvery250PassesAndAnEmptyListIsALeave) {
  passes();
  EXPECT_EQ(script->monitor_reads, 1);
  monitors(std::nullopt);  // the list cannot be read
  // These are passes 2 to 250, which still use the list read by the first pass. Pass 251 reads
  // again, finds no monitors and sends the leave.
  EXPECT_TRUE(passes(249).empty());
  EXPECT_EQ(script->monitor_reads, 1);
  EXPECT_EQ(passes(), std::vector<json>{leave()});
  EXPECT_EQ(script->monitor_reads, 2);
  // The pointer is already off every monitor, so the leave is not repeated.
  EXPECT_TRUE(passes(10).empty());
}

TEST_F(Tracker, WithoutTheWindowNothingIsPlacedButEventsAreCounted) {
  shell.windows.clear();
  EXPECT_EQ(passes(), std::vector<json>{ptr(100, 100)});
  EXPECT_TRUE(shell.placed().empty());
  EXPECT_EQ(links.events->load(), 1u);
}

TEST(FxPointerJson, WritesShortestNumbersAndNullForInfinity) {
  EXPECT_EQ(app::fx_pointer_json({640.5, 360, true, false}),
            R"({"x":640.5,"y":360.0,"down":true,"leave":false})");
  EXPECT_EQ(app::fx_pointer_json({0.1, std::numeric_limits<double>::infinity(), false, false}),
            R"({"x":0.1,"y":null,"down":false,"leave":false})");
}

// Fractions are cut towards zero, so -10.9 gives -10 and not -11. Values out of range stop at the
// nearest limit: a width of -5 becomes 0 and a height of 1e12 becomes UINT32_MAX. NaN becomes 0.
TEST(PlaceFxOverlay, CutsAndSaturatesToTheShellsIntegers) {
  struct Case {
    MonitorRect rect;
    app::testing::OverlayShell::Bounds want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{10.9, -10.9, 800.7, 600.2, 1}, {10, -10, 800, 600}},
      {{-1e12, 1e12, -5, 1e12, 1}, {INT32_MIN, INT32_MAX, 0, UINT32_MAX}},
      {{nan, nan, nan, nan, 1}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A fresh shell for each case, so that the single placement recorded belongs to it.
    app::testing::OverlayShell shell;
    shell.windows["fx-overlay"] = app::WindowOptions{};
    app::place_fx_overlay(shell, c.rect);
    ASSERT_EQ(shell.placed().size(), 1u);
    EXPECT_EQ(shell.placed()[0], c.want) << c.rect.x;
  }
}

}  // namespace
