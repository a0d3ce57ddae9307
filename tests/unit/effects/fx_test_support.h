// Stand-ins for the effects tests: a pointer whose readings the test sets, and a shell that
// records the overlay's placements.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "effects/fx_tracker.h"
#include "platform/pointer.h"
#include "tests/support/fake_shell.h"

namespace app::testing {

// What a ScriptedPointer answers; the test changes it between passes.
struct PointerScript {
  std::mutex mu;
  std::optional<PointerPosition> pos{PointerPosition{100, 100}};
  bool left = false, right = false, swapped = false;
  std::optional<std::vector<MonitorRect>> monitors{std::vector<MonitorRect>{{0, 0, 1920, 1080, 1}}};
  int monitor_reads = 0;
  // Pointers opened on a tracker thread that are alive now, and the most alive at once.
  std::atomic<int> open{0}, most_open{0}, tracker_opens{0};
};

class ScriptedPointer final : public PointerInput {
 public:
  explicit ScriptedPointer(std::shared_ptr<PointerScript> s) : s_(std::move(s)) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    tracker_ = std::strcmp(name, "fx-pointer") == 0;
    if (!tracker_) return;
    ++s_->tracker_opens;
    const int now = ++s_->open;
    int seen = s_->most_open.load();
    while (now > seen && !s_->most_open.compare_exchange_weak(seen, now)) {
    }
  }
  ~ScriptedPointer() override {
    if (tracker_) --s_->open;
  }
  std::optional<PointerPosition> cursor_pos() override {
    std::lock_guard lock(s_->mu);
    return s_->pos;
  }
  bool buttons_swapped() override {
    std::lock_guard lock(s_->mu);
    return s_->swapped;
  }
  bool button_down(MouseButton b) override {
    std::lock_guard lock(s_->mu);
    return b == MouseButton::Left ? s_->left : s_->right;
  }
  std::optional<std::vector<MonitorRect>> monitor_rects() override {
    std::lock_guard lock(s_->mu);
    ++s_->monitor_reads;
    return s_->monitors;
  }

 private:
  std::shared_ptr<PointerScript> s_;
  bool tracker_ = false;
};

// Records the physical bounds the overlay is given; can refuse to build windows.
class OverlayShell : public FakeShell {
 public:
  struct Bounds {
    std::int32_t x, y;
    std::uint32_t width, height;
    bool operator==(const Bounds&) const = default;
  };
  std::expected<void, std::string> set_window_bounds(std::string_view label, std::int32_t x,
                                                     std::int32_t y, std::uint32_t w,
                                                     std::uint32_t h) override {
    std::lock_guard lock(mu);
    if (windows.contains(std::string(label))) bounds.push_back({x, y, w, h});
    return {};
  }
  std::expected<void, std::string> create_window(const WindowOptions& window_options) override {
    if (refuse_windows) return std::unexpected("no display for `" + window_options.label + "`");
    return FakeShell::create_window(window_options);
  }
  std::vector<nlohmann::json> pointer_events() {
    std::vector<nlohmann::json> out;
    for (const auto& e : events_named("fx:ptr")) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
  std::vector<Bounds> placed() {
    std::lock_guard lock(mu);
    return bounds;
  }

  std::vector<Bounds> bounds;
  bool refuse_windows = false;
};

// Runs n passes of the tracker and answers the pointer events they sent.
inline std::vector<nlohmann::json> run_passes(PointerTracker& tracker, OverlayShell& shell,
                                              int n = 1) {
  const auto before = shell.pointer_events().size();
  for (int i = 0; i < n; ++i) {
    tracker.pass();
    tracker.next_pass();
  }
  auto all = shell.pointer_events();
  return std::vector<nlohmann::json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

// A tracker's links with effects running and not suppressed.
inline TrackerLinks running_links() {
  return {std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<bool>>(false),
          std::make_shared<std::atomic<std::uint64_t>>(0)};
}

inline nlohmann::json ptr(double x, double y, bool down = false) {
  return {{"x", x}, {"y", y}, {"down", down}, {"leave", false}};
}
inline nlohmann::json leave() { return {{"x", 0.0}, {"y", 0.0}, {"down", false}, {"leave", true}}; }

}  // namespace app::testing
