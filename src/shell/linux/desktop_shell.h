// The desktop shell on GTK 3 + WebKitGTK 4.1: one GtkWindow with one WebKitWebView per window
// label, the app's own page scheme, the command and `skin` schemes, the bridge script and
// events. Every GTK and WebKit call happens on the main thread; other threads post to the
// main loop.
//   desktop_shell.cpp  the web context, the loop and threads, events, monitors
//   schemes.cpp        the page, command and `skin` schemes and the built-in commands
//   windows.cpp        building windows (app pages, outside pages, the overlay) and acting on them
//   test_hooks.cpp     test builds only: what the end-to-end checks need (no_test_hooks.cpp
//                      stands in for it in a release build)
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "config/app_config.h"
#include "platform/assets.h"
#include "platform/shell.h"
#include "ql/runtime.h"
#include "shell/ipc.h"

namespace app {

class Router;
class ShellTestHooks;

class DesktopShell final : public Shell {
 public:
  // Constructed on the thread that runs the event loop, after gtk_init.
  DesktopShell(const config::AppConfig& config, AssetTable assets);
  // The handler of named commands; set once, before init. A test build installs its test
  // hooks here too.
  void set_router(Router& router);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // The web context of the app's windows: persistent website data (local storage) under
  // data_dir, the page, command and `skin` schemes.
  void init(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir);
  // Trusts, in the app's web views and for the host of api_base alone, the certificate that host
  // presents now, when it chains to a certificate authority of ca_file (QL_API_CA: a platform
  // with a CA of its own, such as the local sample platform). Call after init.
  std::expected<void, std::string> trust_api_ca(std::string_view api_base,
                                                const std::filesystem::path& ca_file);
  // Creates every window the configuration marks for creation at start (`main`).
  std::expected<void, std::string> create_start_windows();
  // Runs the event loop until exit(); answers the exit code.
  int run();
  // Shows window `main`, un-minimises it and gives it the focus (a second start).
  void show_main_window();
  // Where the tray writes its icon as a file for a StatusNotifier host to read; set before set-up.
  void set_tray_icon_dir(std::filesystem::path dir) { tray_icon_dir_ = std::move(dir); }
  // Called before restart() starts the next process (gives up the single-instance guard).
  void set_before_restart(std::function<void()> fn) { before_restart_ = std::move(fn); }

  std::expected<void, std::string> emit_all(std::string_view event,
                                            std::string_view payload_json) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload_json) override;
  void run_on_main(std::function<void()> fn) override;
  bool on_main_thread() const override;
  bool window_exists(std::string_view label) override;
  std::expected<void, std::string> create_window(const WindowOptions& window_options) override;
  void destroy_window(std::string_view label) override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> unminimize_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  bool window_visible(std::string_view label) override;
  bool window_minimized(std::string_view label) override;
  bool window_focused(std::string_view label) override;
  std::expected<void, std::string> set_window_bounds(std::string_view label, std::int32_t x,
                                                     std::int32_t y, std::uint32_t width,
                                                     std::uint32_t height) override;
  std::expected<void, std::string> eval_script(std::string_view label,
                                               std::string_view script) override;
  std::vector<MonitorInfo> monitors() override;
  void follow_cursor_theme(const std::string& theme, std::uint32_t size) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;
  void set_skin_handler(SkinHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  bool screen_composited() override;
  void set_composited_handler(std::function<void(bool composited)> handler) override;
  void set_edit_menu_labels(const EditMenuLabels& labels) override;
  // The labels set last; none before the first call. Main thread (windows.cpp).
  std::optional<EditMenuLabels> edit_menu_labels();
  // desktop_probes.cpp and tray_sni.cpp.
  std::expected<std::unique_ptr<Tray>, std::string> create_tray(
      const TrayOptions& options) override;
  std::vector<std::string> window_labels() override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_outer_size(
      std::string_view label) override;
  bool save_snapshot(std::string_view label, const std::filesystem::path& png) override;

  struct Window;
  struct Pending;

 private:
  // Runs fn on the main thread and waits for its answer (at once when already there).
  template <class F>
  auto on_main(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    run_on_main([task] { (*task)(); });
    return fut.get();
  }

  std::expected<void, std::string> create_window_now(const WindowOptions& window_options,
                                                     int min_width, int min_height);
  Window* find(std::string_view label);

  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_skin_request(WebKitURISchemeRequest* request, gpointer self);
  std::optional<std::string> sender_of(WebKitURISchemeRequest* request);
  void answer_builtin(Window& window, ipc::BuiltIn builtin, const std::string& url_arg,
                      std::shared_ptr<Pending> pending);
  void window_closing(Window& window);
  void window_destroyed(Window& window);
  void connect_window_signals(Window& window);

  const config::AppConfig& config_;
  Router* router_ = nullptr;
  AssetTable assets_;
  std::thread::id main_thread_;
  WebKitWebContext* app_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  std::unordered_map<WebKitWebView*, std::string> views_;                // main thread only
  std::mutex handlers_mu_;
  SkinHandler skin_handler_;
  WindowEventHandler window_event_handler_;
  std::function<void(bool)> composited_handler_;
  std::optional<EditMenuLabels> edit_labels_;  // under handlers_mu_
  ql::ElasticPool skin_pool_{"skin", 4};
  std::unique_ptr<ShellTestHooks> test_hooks_;  // null in a release build
  std::function<void()> before_restart_;
  std::filesystem::path tray_icon_dir_;
  std::atomic<int> exit_code_{0};
  GMainLoop* loop_ = nullptr;
};

}  // namespace app
