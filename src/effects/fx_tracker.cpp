/*
 * Polls the pointer on a thread of its own and turns the readings into events for the overlay
 * page. FxTracker::start launches track_pointer, which owns one PointerTracker and repeats pass,
 * sleep and next_pass until the shared running flag clears or a newer start supersedes it. A Run,
 * shared by FxTracker and the thread, carries the request to end one way and the news of the end
 * the other. PointerTracker's own fields stay on the thread and need no lock, while mu_ guards the
 * factory and the current Run.
 */
#include "effects/fx_tracker.h"

#include <cmath>
#include <limits>
#include <thread>

#include "platform/shell.h"
#include "platform/thread.h"
#include "ql/json.h"

namespace app {

std::string fx_pointer_json(const FxPointer& p) {
  ql::Record r = ql::Record::object();
  // JSON has no NaN or infinity, so such a coordinate is written as null.
  auto number = [](double v) { return std::isfinite(v) ? ql::Record(v) : ql::Record(nullptr); };
  r["x"] = number(p.x);
  r["y"] = number(p.y);
  r["down"] = p.down;
  r["leave"] = p.leave;
  return ql::dump_compact(r);
}

std::expected<void, std::string> emit_fx_pointer(Shell& shell, const FxPointer& p) {
  return shell.emit_to(kFxOverlayLabel, "fx:ptr", fx_pointer_json(p));
}

namespace {

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. For a 32-bit unsigned target, 2.9 gives 2, -3.7 gives 0 and 5e9 gives 4294967295.
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(std::numeric_limits<T>::lowest()))
    return std::numeric_limits<T>::lowest();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

void place_fx_overlay(Shell& shell, const MonitorRect& r) {
  shell.set_window_bounds(kFxOverlayLabel, saturate<std::int32_t>(r.x), saturate<std::int32_t>(r.y),
                          saturate<std::uint32_t>(r.width), saturate<std::uint32_t>(r.height));
}

// The half-open edges give a shared border to one monitor: with widths of 1920 side by side, x =
// 1920 belongs to the second. The result points into the list and lasts no longer than its
// elements.
const MonitorRect* monitor_at(const std::vector<MonitorRect>& monitors, PointerPosition p) {
  for (const auto& m : monitors)
    if (p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height) return &m;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// One tracker

PointerTracker::PointerTracker(Shell& shell, TrackerLinks links,
                               std::unique_ptr<PointerInput> input)
    : shell_(shell), links_(std::move(links)), input_(std::move(input)) {}

void PointerTracker::send(const FxPointer& p) {
  emit_fx_pointer(shell_, p);  // a failed send is not retried
  // Counts attempts, so a failed send is included.
  links_.events->fetch_add(1);
}

void PointerTracker::pass() {
  // The count starts at 0, so the first pass loads the monitors; after that, 250 passes of 8 ms
  // make a refresh about every two seconds.
  if (passes_ % kMonitorRefreshPasses == 0) {
    if (!input_ && reopen_) input_ = reopen_();
    auto list = input_ ? input_->monitor_rects() : std::nullopt;
    // A failed reading empties the list, so the pointer counts as outside every monitor until a
    // later refresh succeeds.
    monitors_ = list ? std::move(*list) : std::vector<MonitorRect>();
  }
  const PointerSample s = input_ ? input_->sample() : PointerSample{};
  down_ = s.primary_down;
  if (!s.pos) return;  // nothing known this pass: no event, nothing changes
  const PointerPosition pos = *s.pos;
  // True just on the pass where the button goes down; holding or releasing it is no press.
  const bool press = down_ && !prev_down_;
  const bool suppressed = links_.suppressed->load();

  if (const MonitorRect* found = monitor_at(monitors_, pos)) {
    if (!current_ || *current_ != *found) {
      // The page's pointer leaves the old monitor first, so no trail joins the two.
      if (inside_) send({0, 0, false, true});
      if (shell_.window_exists(kFxOverlayLabel)) place_fx_overlay(shell_, *found);
      // Kept as a copy, since found points into monitors_, which the next refresh replaces.
      current_ = *found;
      inside_ = false;
    }
    if (!suppressed) {
      // A still pointer sends nothing unless the button was just pressed or the page has yet to
      // hear that the pointer is inside.
      if (!(pos.x == last_.x && pos.y == last_.y && !press && inside_)) {
        const double scale = current_->scale;
        // Physical offset to logical pixels: a pointer at x = 2220 on a monitor starting at 1920
        // with scale 1.5 is sent as 200.
        send({(pos.x - current_->x) / scale, (pos.y - current_->y) / scale, press, false});
      }
      inside_ = true;
      last_ = pos;
      return;
    }
  }
  // Outside every monitor, no monitor known, or suppressed.
  if (inside_) send({0, 0, false, true});
  // The leave goes out once. With this cleared, the first unsuppressed pass on a monitor sends a
  // position even if the pointer has not moved.
  inside_ = false;
  last_ = pos;
}

// Must follow each pass: without it the same press would be reported again and the monitors reread
// every time.
void PointerTracker::next_pass() {
  ++passes_;
  prev_down_ = down_;
}

// ---------------------------------------------------------------------------------------------
// The thread

struct FxTracker::Run {
  std::atomic<bool> superseded{false};
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu and never reset, so a wait that begins after the end returns at once.
  bool ended = false;

  void end() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return ended; });
  }
};

namespace {

std::unique_ptr<PointerInput> open_or_null(const PointerInputFactory& factory) {
  auto got = factory();
  return got ? std::move(*got) : nullptr;
}

void track_pointer(Shell& shell, TrackerLinks links, PointerInputFactory factory,
                   std::shared_ptr<FxTracker::Run> run) {
  // A stop that arrives before the thread first runs ends it here, without opening any input.
  if (links.running->load()) {
    PointerTracker tracker(shell, links, open_or_null(factory));
    tracker.set_reopen([factory] { return open_or_null(factory); });
    for (;;) {
      tracker.pass();
      std::this_thread::sleep_for(kTrackerPass);
      tracker.next_pass();
      // A newer tracker has taken over when this one was stopped and started again before it
      // noticed: it ends here too.
      if (!links.running->load() || run->superseded.load()) break;
    }
  }
  // Comes after the tracker's scope has closed, so whoever waits on the Run also knows that the
  // tracker and its input are gone.
  run->end();
}

}  // namespace

FxTracker::FxTracker() : factory_(open_pointer_input) {}

FxTracker::~FxTracker() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = current_;
  }
  if (run) {
    // Ends the thread even if the running flag is still set; the wait is bounded, so shutdown
    // cannot hang here.
    run->superseded = true;
    run->wait(std::chrono::seconds(2));
  }
}

void FxTracker::set_input_factory(PointerInputFactory factory) {
  std::lock_guard lock(mu_);
  factory_ = std::move(factory);
}

std::expected<std::unique_ptr<PointerInput>, std::string> FxTracker::open_input() {
  PointerInputFactory factory;
  {
    std::lock_guard lock(mu_);
    factory = factory_;
  }
  // Called on a copy outside the lock, so a slow open does not hold up other users of mu_.
  return factory();
}

// Holds mu_ throughout, so concurrent starts queue up and each one supersedes the tracker before
// it.
std::expected<void, std::string> FxTracker::start(Shell& shell, TrackerLinks links) {
  std::lock_guard lock(mu_);
  if (current_) {
    // The last tracker may still be in its final pass: it ends within one pass once told.
    current_->superseded = true;
    current_->wait(std::chrono::seconds(2));
  }
  // Each thread gets a fresh Run, so the mark on the old one cannot stop the new one.
  auto run = std::make_shared<Run>();
  // The thread holds shell by reference, so the Shell must outlive it; the links, factory and Run
  // are its own copies.
  auto started = start_named_thread(
      "fx-pointer", 2u << 20, [&shell, links, factory = factory_, run]() mutable {
        track_pointer(shell, std::move(links), std::move(factory), run);
      });
  if (!started) return started;
  current_ = std::move(run);
  return {};
}

// Asks nothing to stop, it just waits; a tracker that was never started counts as ended.
bool FxTracker::wait_ended(std::chrono::milliseconds limit) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = current_;
  }
  return !run || run->wait(limit);
}

}  // namespace app
