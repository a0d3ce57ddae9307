// A recording stand-in for the desktop shell, for tests without a display.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace app::testing {

// A tray that records what it was told; shared with the shell that made it.
struct FakeTrayState {
  // Held by FakeTray for every read or change of the fields below. It is separate from the shell's
  // own mutex, so a test that reads this state while other threads use the tray has to lock this
  // one.
  std::mutex mu;
  TrayOptions options;
  // Keyed by menu item id and filled from the menu in create_tray. A later change to an id the
  // menu never had simply adds an entry instead of failing.
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> checked, enabled;
  std::string tooltip;
  std::set<std::string> failing;  // item ids (or "tooltip") whose changes fail
  bool registered = true;
};

// Holds only a shared pointer to the state, so a test can still read what was recorded after the
// program has destroyed its tray.
class FakeTray : public Tray {
 public:
  explicit FakeTray(std::shared_ptr<FakeTrayState> s) : s_(std::move(s)) {}
  std::expected<void, std::string> set_text(std::string_view id, std::string_view text) override {
    return change(id, [&] { s_->texts[std::string(id)] = text; });
  }
  std::expected<void, std::string> set_checked(std::string_view id, bool on) override {
    return change(id, [&] { s_->checked[std::string(id)] = on; });
  }
  std::expected<void, std::string> set_enabled(std::string_view id, bool on) override {
    return change(id, [&] { s_->enabled[std::string(id)] = on; });
  }
  std::expected<void, std::string> set_tooltip(std::string_view text) override {
    return change("tooltip", [&] { s_->tooltip = text; });
  }
  bool registered() const override {
    std::lock_guard lock(s_->mu);
    return s_->registered;
  }

 private:
  // Checks `failing` before running `f`, so a refused change leaves the recorded state as it was.
  // With "tooltip" in `failing`, set_tooltip("x") returns "cannot change tooltip" and the old
  // tooltip stays. `f` runs under the lock and must not take it again, since std::mutex is not
  // recursive.
  template <class F>
  std::expected<void, std::string> change(std::string_view id, F&& f) {
    std::lock_guard lock(s_->mu);
    if (s_->failing.contains(std::string(id)))
      return std::unexpected("cannot change " + std::string(id));
    f();
    return {};
  }
  std::shared_ptr<FakeTrayState> s_;
};

class FakeShell : public Shell {
 public:
  struct Event {
    std::string target;  // "*" for all windows, else the label
    std::string name;
    std::string payload;
  };

  std::expected<void, std::string> emit_all(std::string_view event,
                                            std::string_view payload) override {
    // Checked before anything is stored, so a refused event never shows up in `events`.
    if (!valid_event_name(event)) return std::unexpected("invalid event name");
    std::lock_guard lock(mu);
    events.push_back({"*", std::string(event), std::string(payload)});
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload) override {
    if (!valid_event_name(event)) return std::unexpected("invalid event name");
    std::lock_guard lock(mu);
    // The label is not looked up in `windows`; an event to a window that does not exist is
    // recorded and succeeds too.
    events.push_back({std::string(label), std::string(event), std::string(payload)});
    return {};
  }
  // Runs `fn` at once on the calling thread, before returning and without holding `mu`, so `fn`
  // may call back into the shell.
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }

  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mu);
    return windows.contains(std::string(label));
  }
  std::expected<void, std::string> create_window(const WindowOptions& window_options) override {
    std::lock_guard lock(mu);
    // A duplicate label is refused before `windows` or `created` changes. Creating, destroying and
    // creating "a" again works, and leaves "a" twice in `created` but once in `windows`.
    if (windows.contains(window_options.label))
      return std::unexpected("a window with label `" + window_options.label + "` exists");
    windows[window_options.label] = window_options;
    created.push_back(window_options.label);
    return {};
  }
  void destroy_window(std::string_view label) override {
    std::lock_guard lock(mu);
    // Erasing an unknown label does nothing, yet the request is still added to `destroyed`.
    windows.erase(std::string(label));
    destroyed.push_back(std::string(label));
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    return record("show", label);
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    return record("hide", label);
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) override {
    return record("unminimize", label);
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    return record("focus", label);
  }
  // An existing window counts as visible even after hide_window, which only adds to `calls`.
  bool window_visible(std::string_view label) override { return window_exists(label); }
  bool window_minimized(std::string_view) override { return false; }
  bool window_focused(std::string_view) override { return false; }
  std::expected<void, std::string> set_window_bounds(std::string_view label, std::int32_t,
                                                     std::int32_t, std::uint32_t,
                                                     std::uint32_t) override {
    // The position and size are dropped; only the label is kept.
    return record("bounds", label);
  }
  std::expected<void, std::string> eval_script(std::string_view label,
                                               std::string_view script) override {
    std::lock_guard lock(mu);
    scripts.emplace_back(std::string(label), std::string(script));
    return {};
  }
  std::vector<MonitorInfo> monitors() override {
    std::lock_guard lock(mu);
    return monitor_list;
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mu);
    opened.push_back(std::string(url));
    return {};
  }
  void exit(int code) override {
    std::lock_guard lock(mu);
    // Unlike a real exit this returns, so the caller's code runs on; a second call overwrites the
    // code.
    exit_code = code;
  }
  void restart() override {
    std::lock_guard lock(mu);
    restarted = true;
  }

  std::expected<std::unique_ptr<Tray>, std::string> create_tray(
      const TrayOptions& options) override {
    std::lock_guard lock(mu);
    // Fails before `tray` is replaced, so the state of an earlier tray stays readable.
    if (!tray_host) return std::unexpected("no tray host");
    // Each tray gets a state of its own: `tray` follows the newest, while an older FakeTray keeps
    // writing to the one it was made with.
    tray = std::make_shared<FakeTrayState>();
    tray->options = options;
    for (const auto& e : options.menu) {
      // Entries without an id would all land on the same empty key, so they are kept only in
      // `options.menu`.
      if (e.id.empty()) continue;
      tray->texts[e.id] = e.text;
      tray->checked[e.id] = e.checked;
      tray->enabled[e.id] = e.enabled;
    }
    tray->tooltip = options.tooltip;
    return std::make_unique<FakeTray>(tray);
  }
  bool screen_composited() override {
    std::lock_guard lock(mu);
    return composited;
  }
  void set_edit_menu_labels(const EditMenuLabels& labels) override {
    std::lock_guard lock(mu);
    edit_labels = labels;
  }
  void set_composited_handler(std::function<void(bool)> handler) override {
    std::lock_guard lock(mu);
    // Only stored here; a test calls it to play a change of compositing.
    composited_handler = std::move(handler);
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    // Labels come out in the map's sorted order; `created` has the order of creation.
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }

  // Runs the navigation hook of a window as the shell would before a navigation.
  bool navigate(const std::string& label, const std::string& url) {
    std::function<bool(const std::string&)> hook;
    {
      std::lock_guard lock(mu);
      auto it = windows.find(label);
      // Navigation is allowed when the window is unknown or has no hook.
      if (it == windows.end() || !it->second.on_navigation) return true;
      // Copied so that it can run after the lock is released: a hook that emits an event or
      // destroys its own window would otherwise deadlock on `mu`.
      hook = it->second.on_navigation;
    }
    return hook(url);
  }

  std::vector<Event> events_named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::mutex mu;
  std::vector<Event> events;
  std::map<std::string, WindowOptions> windows;
  std::vector<std::string> created, destroyed, opened;
  std::vector<std::pair<std::string, std::string>> calls;  // (operation, label)
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<MonitorInfo> monitor_list;
  std::optional<int> exit_code;
  bool restarted = false;
  bool tray_host = true;   // create_tray fails when false
  bool composited = true;  // a compositing manager runs
  std::function<void(bool)> composited_handler;
  std::optional<EditMenuLabels> edit_labels;  // the labels set last
  std::shared_ptr<FakeTrayState> tray;

 private:
  // Succeeds for any label, open or not. All operations share one list, so a test can check their
  // order, such as "show" before "focus".
  std::expected<void, std::string> record(const char* op, std::string_view label) {
    std::lock_guard lock(mu);
    calls.emplace_back(op, std::string(label));
    return {};
  }
};

}  // namespace app::testing
