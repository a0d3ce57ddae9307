// What the application needs of the desktop web-view shell. The GTK/WebKit layer
// (shell/linux) implements it; tests use a recording fake.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"

namespace app {

// A window built in code (the overlay, the sign-in window).
struct WindowOptions {
  std::string label;
  // An app page ("overlay.html") or, with external set, an outside https address.
  std::string url;
  bool external = false;
  std::string title;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool click_through = false;
  bool center = true;
  // Logical position at creation; none leaves it to the shell.
  std::optional<int> x, y;
  // Called on the main thread before every navigation (and redirect) of the window; answering
  // false cancels it.
  std::function<bool(const std::string& url)> on_navigation;
};

// An answer of the `skin` URI scheme.
struct SkinAnswer {
  int status = 200;
  std::string content_type = "image/png";
  std::vector<std::uint8_t> body;
};
// Answers one request of the `skin` scheme, once, from any thread.
using SkinResponder = std::function<void(SkinAnswer)>;
// Called off the main thread (on the shell's bounded pool) with the request path without its
// leading '/' and its query ("draft/arrow/0"); answers through the responder, now or later.
using SkinHandler = std::function<void(std::string path, SkinResponder respond)>;

enum class WindowEvent {
  CloseRequested,  // the user or the page asked to close the window
  Destroyed,
};
// Called on the main thread. For CloseRequested, answering true keeps the window (the handler
// has dealt with it, for example by hiding it); false lets the shell close it. Without a
// handler, closing `main` ends the program with code 0.
using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent event)>;

// The labels of a text field's editing menu, in the language of the app's pages.
struct EditMenuLabels {
  std::string cut, copy, paste, remove, select_all;
};

struct MonitorInfo {
  std::string name;
  std::int32_t x = 0, y = 0;  // physical pixels
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// Every operation that can fail answers std::expected<void, std::string>: the error text on
// failure.
class Shell {
 public:
  virtual ~Shell() = default;

  // Events: payload is compact JSON text. Answers an error text when the event cannot be sent
  // (a refused name); an absent window is not an error.
  virtual std::expected<void, std::string> emit_all(std::string_view event,
                                                    std::string_view payload_json) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   std::string_view payload_json) = 0;

  // Runs fn on the main thread (soon, not inside this call).
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Windows, by label. All of these may be called from any thread; they hop to the main thread.
  virtual bool window_exists(std::string_view label) = 0;
  virtual std::expected<void, std::string> create_window(const WindowOptions& window_options) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  virtual bool window_visible(std::string_view label) = 0;
  virtual bool window_minimized(std::string_view label) = 0;
  virtual bool window_focused(std::string_view label) = 0;
  // Physical position and size.
  virtual std::expected<void, std::string> set_window_bounds(std::string_view label, std::int32_t x,
                                                             std::int32_t y, std::uint32_t width,
                                                             std::uint32_t height) = 0;
  virtual std::expected<void, std::string> eval_script(std::string_view label,
                                                       std::string_view script) = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;

  // Opens an http, https, mailto or tel address in the system's handler, without a shell.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

  // Ends the process with the code after the loop has stopped; restart starts it anew.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Serves the `skin` scheme; until one is set every request answers 404.
  virtual void set_skin_handler(SkinHandler handler) {}
  virtual void set_window_event_handler(WindowEventHandler handler) {}

  // The tray icon with its menu; fails when the desktop has no tray host.
  virtual std::expected<std::unique_ptr<Tray>, std::string> create_tray(
      const TrayOptions& options) {
    return std::unexpected("this shell has no tray");
  }
  // Whether a compositing manager runs on the screen: only then are transparent windows
  // transparent (without one the effects overlay would paint the monitor black).
  virtual bool screen_composited() { return true; }
  // Called on the main thread when a compositing manager starts or ends.
  virtual void set_composited_handler(std::function<void(bool composited)> handler) {}
  // A text field's editing menu takes these labels from now on (the web view's own are
  // English whatever the page's language).
  virtual void set_edit_menu_labels(const EditMenuLabels& labels) {}
  // Labels of the open windows that carry a web view.
  virtual std::vector<std::string> window_labels() { return {}; }
  // Outer size in physical pixels; none when the window is missing or does not say.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> window_outer_size(
      std::string_view label) {
    return std::nullopt;
  }
  // The desktop's cursor theme is now `theme` ("" for none) at `size` pixels: the shell's
  // windows show it too, where its toolkit keeps the theme it started with. From any thread.
  virtual void follow_cursor_theme(const std::string& theme, std::uint32_t size) {}
  // Saves a PNG of what the window's web view shows; false when it could not.
  virtual bool save_snapshot(std::string_view label, const std::filesystem::path& png) {
    return false;
  }
};

// The shell's rule for event names: letters, digits and '-', '/', ':', '_', not empty.
bool valid_event_name(std::string_view name);

}  // namespace app
