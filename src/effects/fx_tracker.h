// The pointer tracker: thread "fx-pointer" polls the system pointer every 8 ms while effects
// run and streams each change to the overlay page as `fx:ptr`, in the overlay's own logical
// pixels; it moves the overlay to the monitor the pointer enters.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pointer.h"

namespace app {

class Shell;

inline constexpr const char* kFxOverlayLabel = "fx-overlay";

// The payload of `fx:ptr`.
struct FxPointer {
  double x = 0, y = 0;
  bool down = false;
  bool leave = false;
};

std::string fx_pointer_json(const FxPointer& p);

// Sends `fx:ptr` to the overlay window alone; answers the shell's error. No window, no event.
std::expected<void, std::string> emit_fx_pointer(Shell& shell, const FxPointer& p);

// Moves the window to the rectangle's physical position and size; values are cut to whole
// pixels and kept within the shell's integer types. Failures are ignored.
void place_fx_overlay(Shell& shell, const MonitorRect& rect);

// The first monitor that holds the point: x in [x, x + width), y likewise.
const MonitorRect* monitor_at(const std::vector<MonitorRect>& monitors, PointerPosition p);

// What a tracker shares with the rest of the program.
struct TrackerLinks {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> suppressed;
  std::shared_ptr<std::atomic<std::uint64_t>> events;
};

// One tracker's state and one pass of its loop, without the sleep: the thread's own, so no lock.
class PointerTracker {
 public:
  PointerTracker(Shell& shell, TrackerLinks links, std::unique_ptr<PointerInput> input);

  // Reads the monitors (every 250th pass), the button and the position; places the overlay
  // and sends the events the pass calls for.
  void pass();
  // The end of a pass: counts it and keeps this pass's button state.
  void next_pass();

  // A tracker without a pointer (no display) tries again at each monitor refresh.
  void set_reopen(std::function<std::unique_ptr<PointerInput>()> reopen) {
    reopen_ = std::move(reopen);
  }

 private:
  void send(const FxPointer& p);

  Shell& shell_;
  TrackerLinks links_;
  std::unique_ptr<PointerInput> input_;
  std::function<std::unique_ptr<PointerInput>()> reopen_;
  std::vector<MonitorRect> monitors_;
  std::optional<MonitorRect> current_;
  bool inside_ = false;
  PointerPosition last_{std::numeric_limits<double>::lowest(),
                        std::numeric_limits<double>::lowest()};
  bool prev_down_ = false;
  bool down_ = false;
  std::uint64_t passes_ = 0;
};

inline constexpr auto kTrackerPass = std::chrono::milliseconds(8);
inline constexpr std::uint64_t kMonitorRefreshPasses = 250;

using PointerInputFactory =
    std::function<std::expected<std::unique_ptr<PointerInput>, std::string>()>;

// The one tracker of the program: starts the thread and makes sure that an earlier tracker
// which has not yet seen its stop ends before a new one runs.
class FxTracker {
 public:
  FxTracker();
  ~FxTracker();
  FxTracker(const FxTracker&) = delete;
  FxTracker& operator=(const FxTracker&) = delete;

  // Where pointer readings come from (the system's pointer unless replaced, as tests do).
  void set_input_factory(PointerInputFactory factory);
  std::expected<std::unique_ptr<PointerInput>, std::string> open_input();

  // Starts thread "fx-pointer" on shell and links; answers the reason when it cannot start.
  std::expected<void, std::string> start(Shell& shell, TrackerLinks links);
  // Waits until the running tracker (if any) has ended; false when it is still running then.
  bool wait_ended(std::chrono::milliseconds limit);

  struct Run;

 private:
  std::mutex mu_;
  PointerInputFactory factory_;
  std::shared_ptr<Run> current_;
};

}  // namespace app
