// The system pointer as the effects see it: its position in physical screen pixels, the state
// of the two main mouse buttons, whether they are swapped for left-handed use, and the list of
// monitors with their scale. Windows: the Win32 calls (platform/win32/pointer_win32.cpp).
// Here: X11 on a connection of its own (platform/linux/pointer_x11.cpp).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// One monitor: its whole area (not the work area) in physical pixels, and its scale factor.
struct MonitorRect {
  double x = 0, y = 0, width = 0, height = 0, scale = 1;
  bool operator==(const MonitorRect&) const = default;
};

struct PointerPosition {
  double x = 0, y = 0;
};

enum class MouseButton { Left, Right };

// One reading of the pointer: the position (none when unreadable) and the primary button.
struct PointerSample {
  std::optional<PointerPosition> pos;
  bool primary_down = false;
};

// One connection to the pointer. Not thread-safe: each thread opens its own.
class PointerInput {
 public:
  virtual ~PointerInput() = default;
  // GetCursorPos: the position in physical screen pixels; none when it cannot be read.
  virtual std::optional<PointerPosition> cursor_pos() = 0;
  // GetSystemMetrics(SM_SWAPBUTTON): the primary button is the physical right one.
  virtual bool buttons_swapped() = 0;
  // GetAsyncKeyState(VK_LBUTTON / VK_RBUTTON): the physical button is held down.
  virtual bool button_down(MouseButton button) = 0;
  // The monitors in the system's order; none when the list cannot be obtained.
  virtual std::optional<std::vector<MonitorRect>> monitor_rects() = 0;
  // The button setting, the primary button and the position, in that order; a platform that
  // reads them in one request answers them together.
  virtual PointerSample sample() {
    const bool down = button_down(buttons_swapped() ? MouseButton::Right : MouseButton::Left);
    return {cursor_pos(), down};
  }
};

// Opens the system's pointer; the reason when there is none (no display).
std::expected<std::unique_ptr<PointerInput>, std::string> open_pointer_input();

}  // namespace app
