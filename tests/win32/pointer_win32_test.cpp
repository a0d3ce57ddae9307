// The pointer source and the named threads on the Windows calls. Wine without a display has
// one monitor at 96 dpi, so the per-monitor scale is only ever 1 here.
#include <gtest/gtest.h>

#include <future>

#include "platform/pointer.h"
#include "platform/thread.h"
#include "tests/win32/win32_test_support.h"

namespace app {
namespace {

TEST(WinPointer, PositionButtonsAndMonitors) {
  auto input = open_pointer_input();
  ASSERT_TRUE(input) << input.error();
  auto& p = **input;
  auto monitors = p.monitor_rects();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  for (const auto& m : *monitors) {
    EXPECT_GT(m.width, 0);
    EXPECT_GT(m.height, 0);
    EXPECT_GE(m.scale, 1.0);
  }
  // The primary monitor starts at the origin and holds a pointer moved onto it.
  const auto& primary = (*monitors)[0];
  EXPECT_EQ(primary.x, 0);
  EXPECT_EQ(primary.y, 0);
  ASSERT_TRUE(SetCursorPos(10, 20));
  auto pos = p.cursor_pos();
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->x, 10);
  EXPECT_EQ(pos->y, 20);
  EXPECT_FALSE(p.button_down(MouseButton::Left));
  EXPECT_FALSE(p.button_down(MouseButton::Right));
  const auto sample = p.sample();
  ASSERT_TRUE(sample.pos);
  EXPECT_EQ(sample.pos->x, 10);
  EXPECT_FALSE(sample.primary_down);
}

TEST(WinPointer, SwappedButtonsAreSeen) {
  if (!testing::under_wine()) GTEST_SKIP() << "changes the user's mouse setting outside Wine";
  auto input = open_pointer_input();
  ASSERT_TRUE(input);
  const bool was = SwapMouseButton(TRUE);
  EXPECT_TRUE((*input)->buttons_swapped());
  SwapMouseButton(FALSE);
  EXPECT_FALSE((*input)->buttons_swapped());
  SwapMouseButton(was);
}

TEST(WinThread, ANamedThreadRunsItsBodyWithTheStackAsked) {
  std::promise<std::size_t> reserved;
  auto got = reserved.get_future();
  auto r = start_named_thread("fx-tracker", 8u << 20, [&reserved] {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    reserved.set_value(static_cast<std::size_t>(high - low));
  });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(got.get(), 8u << 20);
}

}  // namespace
}  // namespace app
