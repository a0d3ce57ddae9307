// The X11 pointer and the tracker on a real X server (a private Xvfb), driven with
// XWarpPointer and XTest: positions, the press edge, swapped buttons, RandR monitors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "effects/fx_tracker.h"
#include "tests/unit/effects/fx_test_support.h"
#include "tests/unit/effects/xvfb_display.h"

// Last: the X11 headers define macros (None, Bool, ...) that other headers use as names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace {

using app::MonitorRect;
using app::testing::leave;
using app::testing::ptr;
using nlohmann::json;
using namespace std::chrono_literals;

// The test's own connection, which moves the pointer and presses buttons.
class X11Driver {
 public:
  // A null name makes Xlib read DISPLAY, so the XvfbDisplay that sets it has to exist first.
  X11Driver() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
  }
  ~X11Driver() { XCloseDisplay(d_); }
  void warp(int x, int y) {
    // With no source window and the root as destination, x and y are absolute screen coordinates.
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    // Waits until the server has handled the request; otherwise a reader on another connection
    // could still see the old position.
    XSync(d_, False);
  }
  // A physical button, as a mouse would send it.
  void button(unsigned physical, bool down) {
    XTestFakeButtonEvent(d_, physical, down ? True : False, CurrentTime);
    XSync(d_, False);
  }
  // Left-handed: the physical left and right buttons trade their logical numbers.
  void swap_buttons(bool swapped) {
    // Entry i holds the logical number of physical button i + 1, so map[0] is the left button and
    // map[2] the right one. The middle button's entry is left as read.
    unsigned char map[256];
    const int n = XGetPointerMapping(d_, map, sizeof map);
    map[0] = swapped ? 3 : 1;
    map[2] = swapped ? 1 : 3;
    // The server answers MappingBusy while a button whose number changes is held, so tests release
    // the buttons before they call this. The length must be the n that was read.
    ASSERT_EQ(XSetPointerMapping(d_, map, n), MappingSuccess);
    XSync(d_, False);
  }
  // Splits the screen into RandR monitors (the first keeps the screen's output).
  void split_monitors(const std::vector<XRectangle>& parts) {
    Window root = DefaultRootWindow(d_);
    int n = 0;
    XRRMonitorInfo* now = XRRGetMonitors(d_, root, True, &n);
    ASSERT_GE(n, 1);
    // Taken before the list is freed. Giving this output to the first part makes the server drop
    // its automatic monitor for the whole screen, so only the parts are listed.
    const RROutput output = now[0].outputs[0];
    XRRFreeMonitors(now);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      XRRMonitorInfo* m = XRRAllocateMonitor(d_, i == 0 ? 1 : 0);
      // The index keeps the names distinct, since setting a monitor under a name in use replaces
      // the earlier one.
      m->name = XInternAtom(d_, ("fx-test-" + std::to_string(i)).c_str(), False);
      m->x = parts[i].x;
      m->y = parts[i].y;
      m->width = parts[i].width;
      m->height = parts[i].height;
      // The physical size is in millimetres: 1000 pixels become 250 mm.
      m->mwidth = parts[i].width / 4;
      m->mheight = parts[i].height / 4;
      if (i == 0) m->outputs[0] = output;
      XRRSetMonitor(d_, root, m);
      XRRFreeMonitors(m);
    }
    XSync(d_, False);
  }

 private:
  Display* d_;
};

// Gives each test its own X server and a driver connected to it. The driver is declared after the
// server, so it disconnects before the server is stopped; Xlib by default ends the process when
// its connection breaks.
class OnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer takes its scale from this variable, so a value from the developer's session
    // would change the expected monitors.
    unsetenv("GDK_SCALE");
    // Sets DISPLAY, which both the driver and open() rely on, so it has to come first.
    xvfb = std::make_unique<app::testing::XvfbDisplay>("2500x1200x24");
    x = std::make_unique<X11Driver>();
  }
  // Uses EXPECT because the ASSERT macros return without a value and do not compile here. A
  // failure is recorded and gives a null pointer.
  std::unique_ptr<app::PointerInput> open() {
    auto got = app::open_pointer_input();
    EXPECT_TRUE(got) << (got ? "" : got.error());
    return got ? std::move(*got) : nullptr;
  }
  std::unique_ptr<app::testing::XvfbDisplay> xvfb;
  std::unique_ptr<X11Driver> x;
};

// button_down() goes by the physical button whatever the mapping, while primary_down in the sample
// follows the mapping. The steps after the swap tell the two apart.
TEST_F(OnX11, ReadsThePositionAndThePhysicalButtons) {
  auto in = open();
  ASSERT_TRUE(in);
  x->warp(123, 45);
  auto pos = in->cursor_pos();
  ASSERT_TRUE(pos);
  EXPECT_EQ(std::pair(pos->x, pos->y), std::pair(123.0, 45.0));
  EXPECT_FALSE(in->buttons_swapped());
  EXPECT_FALSE(in->sample().primary_down);

  x->button(1, true);
  EXPECT_TRUE(in->button_down(app::MouseButton::Left));
  EXPECT_FALSE(in->button_down(app::MouseButton::Right));
  EXPECT_TRUE(in->sample().primary_down);
  x->button(1, false);

  x->swap_buttons(true);
  in->cursor_pos();  // a request, after which the mapping change has been read
  EXPECT_TRUE(in->buttons_swapped());
  x->button(3, true);
  EXPECT_TRUE(in->button_down(app::MouseButton::Right));
  EXPECT_FALSE(in->button_down(app::MouseButton::Left));
  EXPECT_TRUE(in->sample().primary_down);
  x->button(3, false);
  x->button(1, true);
  EXPECT_TRUE(in->button_down(app::MouseButton::Left));
  EXPECT_FALSE(in->sample().primary_down);  // the left button is the secondary one now
  x->button(1, false);
  x->swap_buttons(false);
  // A request is needed here too, before the restored mapping is seen.
  in->cursor_pos();
  EXPECT_FALSE(in->buttons_swapped());
}

TEST_F(OnX11, ListsTheRandRMonitorsWithTheDisplayScale) {
  auto in = open();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->monitor_rects(), (std::vector<MonitorRect>{{0, 0, 2500, 1200, 1}}));
  x->split_monitors({{0, 0, 1000, 800}, {1000, 0, 1500, 1200}});
  // The pointer opened before the split reports the new monitors, so the list is not fixed at
  // opening.
  EXPECT_EQ(in->monitor_rects(),
            (std::vector<MonitorRect>{{0, 0, 1000, 800, 1}, {1000, 0, 1500, 1200, 1}}));
  setenv("GDK_SCALE", "2", 1);
  auto scaled = open();
  // The variable is gone before the monitors are read, yet the scale is still 2: it is taken when
  // the pointer is opened. The rectangles stay in physical pixels.
  unsetenv("GDK_SCALE");
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->monitor_rects(),
            (std::vector<MonitorRect>{{0, 0, 1000, 800, 2}, {1000, 0, 1500, 1200, 2}}));
}

// The X11 pointer with a monitor list of the test's choosing, as the tracker allows.
class FakedMonitors final : public app::PointerInput {
 public:
  FakedMonitors(std::unique_ptr<app::PointerInput> real, std::vector<MonitorRect> monitors)
      : real_(std::move(real)), monitors_(std::move(monitors)) {}
  std::optional<app::PointerPosition> cursor_pos() override { return real_->cursor_pos(); }
  bool buttons_swapped() override { return real_->buttons_swapped(); }
  bool button_down(app::MouseButton b) override { return real_->button_down(b); }
  // Forwarded as well, so that the tracker samples through the real pointer's own method and not
  // through the base class's.
  app::PointerSample sample() override { return real_->sample(); }
  std::optional<std::vector<MonitorRect>> monitor_rects() override { return monitors_; }

 private:
  std::unique_ptr<app::PointerInput> real_;
  std::vector<MonitorRect> monitors_;
};

// The tracker is not built in SetUp, so that a test can wrap the pointer first or use FxTracker
// instead. track() has to be called before passes(), which dereferences the tracker.
class TrackerOnX11 : public OnX11 {
 protected:
  void SetUp() override {
    // Starts the server and sets DISPLAY, without which open() has nothing to connect to.
    OnX11::SetUp();
    shell.windows["fx-overlay"] = app::WindowOptions{};
    links = app::testing::running_links();
  }
  void track(std::unique_ptr<app::PointerInput> in) {
    tracker = std::make_unique<app::PointerTracker>(shell, links, std::move(in));
  }
  std::vector<json> passes(int n = 1) { return app::testing::run_passes(*tracker, shell, n); }
  app::testing::OverlayShell shell;
  app::TrackerLinks links;
  std::unique_ptr<app::PointerTracker> tracker;
};

TEST_F(TrackerOnX11, StreamsMovesAndPressEdgesThenFallsSilent) {
  track(open());
  x->warp(500, 400);
  EXPECT_EQ(passes(), std::vector<json>{ptr(500, 400)});
  EXPECT_TRUE(passes(20).empty());
  x->button(1, true);
  EXPECT_EQ(passes(), std::vector<json>{ptr(500, 400, true)});
  EXPECT_TRUE(passes(5).empty());
  x->warp(510, 400);
  EXPECT_EQ(passes(), std::vector<json>{ptr(510, 400)});  // held while moving
  x->button(1, false);
  EXPECT_TRUE(passes(3).empty());

  x->swap_buttons(true);
  x->button(1, true);
  EXPECT_TRUE(passes(2).empty());  // the physical left button is secondary now
  x->button(3, true);
  // The physical left button is still held; being secondary, it does not hide this press.
  EXPECT_EQ(passes(), std::vector<json>{ptr(510, 400, true)});
  x->button(3, false);
  x->button(1, false);
  // Both buttons were released first, since the mapping cannot change while they are held.
  x->swap_buttons(false);

  links.suppressed->store(true);
  EXPECT_EQ(passes(), std::vector<json>{leave()});
  x->warp(520, 400);
  EXPECT_TRUE(passes(3).empty());
  links.suppressed->store(false);
  EXPECT_EQ(passes(), std::vector<json>{ptr(520, 400)});
  // Two moves, two presses, the leave and the position after the suppression.
  EXPECT_EQ(links.events->load(), 6u);
}

TEST_F(TrackerOnX11, CoordinatesAreRelativeToTheMonitorAndItsScale) {
  // Two monitors side by side, the second at 150 %; and a third one apart, with a gap.
  track(std::make_unique<FakedMonitors>(
      open(), std::vector<MonitorRect>{
                  {0, 0, 1000, 800, 1}, {1000, 0, 1200, 1200, 1.5}, {2300, 0, 200, 200, 2}}));
  // The last pixel inside the first monitor, whose right and bottom edges at 1000 and 800 are
  // outside it.
  x->warp(999, 799);
  EXPECT_EQ(passes(), std::vector<json>{ptr(999, 799)});
  x->warp(1300, 300);
  // (1300 - 1000) / 1.5 = 200 across and 300 / 1.5 = 200 down.
  EXPECT_EQ(passes(), (std::vector<json>{leave(), ptr(200, 200)}));
  x->warp(2250, 100);  // the gap
  EXPECT_EQ(passes(), std::vector<json>{leave()});
  EXPECT_TRUE(passes(3).empty());
  x->warp(2400, 50);
  // (2400 - 2300) / 2 = 50 and 50 / 2 = 25. The gap already sent the leave, so only the position
  // follows.
  EXPECT_EQ(passes(), std::vector<json>{ptr(50, 25)});
  using B = app::testing::OverlayShell::Bounds;
  // One placement for each monitor entered; the gap adds none.
  EXPECT_EQ(shell.placed(),
            (std::vector<B>{{0, 0, 1000, 800}, {1000, 0, 1200, 1200}, {2300, 0, 200, 200}}));
}

// Unlike the tests above, this one runs the tracker on its own thread, so it has to wait for
// events instead of counting passes.
TEST_F(TrackerOnX11, TheThreadIsNamedAndEndsWhenStopped) {
  app::FxTracker fx;
  ASSERT_TRUE(fx.start(shell, links));
  x->warp(700, 300);
  // The deadline turns a tracker that sends nothing into a failure instead of a hang.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (shell.pointer_events().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(shell.pointer_events().empty());
  EXPECT_EQ(shell.pointer_events().back(), ptr(700, 300));

  // Looked for while the thread still runs, as an ended thread disappears from /proc. Each task's
  // comm file holds the thread's name; an entry without such a file fails to read and is skipped.
  bool named = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "fx-pointer") named = true;
    }
    closedir(tasks);
  }
  EXPECT_TRUE(named);

  // Clearing the flag is the only stop signal; the thread has five seconds to notice it and end.
  links.running->store(false);
  EXPECT_TRUE(fx.wait_ended(5s));
}

}  // namespace
