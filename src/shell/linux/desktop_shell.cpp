/*
 * Runs the GTK main loop and the WebKit context that the app's windows share, and lets other
 * threads reach them. Work on windows and screens goes to the main thread, through run_on_main
 * when nobody waits for it and through on_main when a result is needed. Handlers and menu labels
 * can be set from other threads, so handlers_mu_ guards them. The order of calls matters:
 * set_router, then init, then trust_api_ca if it is used, and then run, which blocks until exit
 * stops the loop.
 */
#include "shell/linux/desktop_shell.h"

#include <gdk/gdkx.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/open_url.h"
#include "shell/ipc.h"
#include "shell/linux/shell_parts.h"

// Passed to the new process in restart, so that it starts with this one's environment.
extern char** environ;

namespace app {

// The constructing thread is recorded as the main thread, so the object must be created on the
// thread that will later call run.
DesktopShell::DesktopShell(const config::AppConfig& config, AssetTable assets)
    : config_(config), assets_(assets), main_thread_(std::this_thread::get_id()) {}

DesktopShell::~DesktopShell() = default;

// The router is kept by address and must outlive its use here. init calls the test hooks only if
// they exist by then, so this has to come first.
void DesktopShell::set_router(Router& router) {
  router_ = &router;
  test_hooks_ = make_test_hooks(*this, router);
}

void DesktopShell::init(const std::filesystem::path& data_dir,
                        const std::filesystem::path& cache_dir) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The context takes its own reference to the data manager, so ours is dropped right after.
  app_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The document viewer model keeps WebKit's caches at their smallest.
  webkit_web_context_set_cache_model(app_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app_context_);
  // The app's pages fetch from the command and skin schemes, which are other origins to them, so
  // the schemes must take part in CORS. Marking them secure keeps WebKit from treating such loads
  // as mixed content.
  for (std::string_view scheme : {ipc::kAppScheme, ipc::kIpcScheme, ipc::kSkinScheme}) {
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  // The callbacks get a bare `this` with no destroy function, so the shell must outlive every
  // request the context can still deliver.
  webkit_web_context_register_uri_scheme(app_context_, std::string(ipc::kAppScheme).c_str(),
                                         &DesktopShell::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(app_context_, std::string(ipc::kIpcScheme).c_str(),
                                         &DesktopShell::on_ipc_request, this, nullptr);
  webkit_web_context_register_uri_scheme(app_context_, std::string(ipc::kSkinScheme).c_str(),
                                         &DesktopShell::on_skin_request, this, nullptr);

  settings_ = webkit_settings_new();
  // Software rendering: the same speed here and about 60 MB less per web process.
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // The hooks come last, so they see the finished context and what they change in the settings is
  // not overwritten.
  if (test_hooks_) test_hooks_->on_init(app_context_, settings_);
}

namespace {

// The owner of one GObject reference.
template <class T>
struct Ref {
  // Takes over a reference the caller already owns and adds none. Do not copy a Ref: both copies
  // would release the same reference.
  T* p = nullptr;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

// Frees the error after copying its text. The caller's pointer still holds the old address, so
// each use has to leave the function straight away. With no error set, the fallback text is
// returned.
std::string gerror_text(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

// Needs the context made by init. The connection and handshake block the calling thread.
std::expected<void, std::string> DesktopShell::trust_api_ca(std::string_view api_base,
                                                            const std::filesystem::path& ca_file) {
  GError* error = nullptr;
  Ref<GTlsCertificate> ca{g_tls_certificate_new_from_file(ca_file.c_str(), &error)};
  if (!ca.p) return std::unexpected(gerror_text(error, "unreadable"));
  GUri* uri = g_uri_parse(std::string(api_base).c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) return std::unexpected(gerror_text(error, "not an address"));
  // The parts are copied because the pointers belong to the GUri, which is released below.
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  // GUri reports -1 when the address names no port, and the https default of 443 is used then.
  const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
  g_uri_unref(uri);
  if (g_ascii_strcasecmp(scheme.c_str(), "https") != 0 || host.empty())
    return std::unexpected("the API base is not an https address");

  // The TLS layer takes no extra trust anchor, so the certificate the host presents is fetched
  // and, when it chains to this CA for this host, allowed for this host alone.
  Ref<GSocketClient> client{g_socket_client_new()};
  g_socket_client_set_timeout(client.p, 3);
  Ref<GSocketConnection> tcp{g_socket_client_connect_to_host(
      client.p, host.c_str(), static_cast<guint16>(port), nullptr, &error)};
  if (!tcp.p) return std::unexpected(gerror_text(error, "cannot connect"));
  // The identity is what the certificate's name is checked against, so a certificate issued for
  // another host fails even if this CA signed it.
  Ref<GSocketConnectable> identity{g_network_address_new(host.c_str(), static_cast<guint16>(port))};
  Ref<GIOStream> tls{g_tls_client_connection_new(G_IO_STREAM(tcp.p), identity.p, &error)};
  if (!tls.p) return std::unexpected(gerror_text(error, "no TLS"));
  struct Check {
    GTlsCertificate* ca;
    GSocketConnectable* identity;
  } check{ca.p, identity.p};
  // GIO emits this signal only when its own verification has failed, as it does for a CA the
  // system does not know. The handler then decides by this CA alone. It runs inside the handshake
  // call below, while `check` is still on the stack.
  g_signal_connect(tls.p, "accept-certificate",
                   G_CALLBACK(+[](GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags,
                                  gpointer d) -> gboolean {
                     auto* c = static_cast<Check*>(d);
                     return g_tls_certificate_verify(peer, c->identity, c->ca) == 0;
                   }),
                   &check);
  if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.p), nullptr, &error))
    return std::unexpected(host + ": " + gerror_text(error, "the handshake failed"));
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.p));
  // A certificate the system already accepts never reaches the handler above, so the chain to this
  // CA is checked again here for every case.
  if (!peer || g_tls_certificate_verify(peer, identity.p, ca.p) != 0)
    return std::unexpected(host + ": the certificate does not chain to " + ca_file.string());
  // The exception covers this exact certificate, so one the host presents later in its place is
  // not covered.
  webkit_web_context_allow_tls_certificate_for_host(app_context_, peer, host.c_str());
  g_io_stream_close(tls.p, nullptr, nullptr);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Threads

void DesktopShell::run_on_main(std::function<void()> fn) {
  // The idle source owns this copy. Its destroy function deletes it after the run, and also if the
  // source is dropped without running.
  auto* task = new std::function<void()>(std::move(fn));
  // Default priority keeps tasks from waiting behind GTK's redraws, which run at a lower one.
  // Tasks of equal priority run in the order they were posted. A call from the main thread is
  // queued as well, never run on the spot.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool DesktopShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Tasks posted before this point wait in the default context and run once the loop turns.
int DesktopShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return exit_code_.load();
}

// The code is stored before the quit is posted, so run finds it when the loop ends. If exit is
// called more than once before that, the last code counts.
void DesktopShell::exit(int code) {
  exit_code_ = code;
  run_on_main([this] {
    // The test happens when the task runs, not when exit is called, so an exit requested before
    // run still ends the loop once it has started.
    if (loop_) g_main_loop_quit(loop_);
  });
}

void DesktopShell::restart() {
  run_on_main([this] {
    // This runs before the new process is spawned, so what it does is finished before the two
    // processes overlap.
    if (before_restart_) before_restart_();
    // The link leads to the running executable, whatever the working directory. The new process
    // gets no arguments from this one.
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, environ) != 0)
      std::fprintf(stderr, "cannot restart: %s\n", std::strerror(errno));
    exit(0);
  });
}

std::vector<MonitorInfo> DesktopShell::monitors() {
  return on_main([] {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      // GDK gives positions and sizes in logical pixels, and multiplying by the scale gives device
      // pixels: a width of 1920 at scale 2 is reported as 3840.
      const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
      MonitorInfo info;
      const char* model = gdk_monitor_get_model(m);
      // A monitor without a model name is named by its index, such as "monitor 0", so that name
      // can move to another monitor when the set changes.
      info.name = model ? model : "monitor " + std::to_string(i);
      info.x = r.x * scale;
      info.y = r.y * scale;
      info.width = static_cast<std::uint32_t>(r.width * scale);
      info.height = static_cast<std::uint32_t>(r.height * scale);
      info.scale = scale;
      out.push_back(std::move(info));
    }
    return out;
  });
}

void DesktopShell::follow_cursor_theme(const std::string& theme, std::uint32_t size) {
  run_on_main([theme, size] {
    // GDK loads cursors from the theme its display started with; this also gives the cursors
    // it has loaded already (the web views' among them) the new theme's images.
    GdkDisplay* display = gdk_display_get_default();
    // On displays other than X11 nothing happens. An empty theme is passed as null, which unsets
    // the name instead of asking for a theme called "".
    if (display && GDK_IS_X11_DISPLAY(display))
      gdk_x11_display_set_cursor_theme(display, theme.empty() ? nullptr : theme.c_str(),
                                       static_cast<gint>(size));
  });
}

std::expected<void, std::string> DesktopShell::open_url(std::string_view url) {
  return open_url_in_system(url);
}

void DesktopShell::set_skin_handler(SkinHandler handler) {
  std::lock_guard lock(handlers_mu_);
  skin_handler_ = std::move(handler);
}

bool DesktopShell::screen_composited() {
  return on_main([] {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
  });
}

void DesktopShell::set_composited_handler(std::function<void(bool)> handler) {
  {
    // The lock ends with this block, before on_main, because the signal handler on the main thread
    // takes the same lock and the two could wait for each other.
    std::lock_guard lock(handlers_mu_);
    composited_handler_ = std::move(handler);
  }
  on_main([this] {
    GdkScreen* screen = gdk_screen_get_default();
    // The mark on the screen keeps the signal from being connected twice; later calls only replace
    // the handler.
    if (!screen || g_object_get_data(G_OBJECT(screen), "lumetto-composited")) return;
    g_object_set_data(G_OBJECT(screen), "lumetto-composited", this);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer d) {
                       auto* self = static_cast<DesktopShell*>(d);
                       // The handler is copied under the lock and called after its release, so it
                       // may itself set a handler without blocking on the mutex.
                       std::function<void(bool)> h;
                       {
                         std::lock_guard lock(self->handlers_mu_);
                         h = self->composited_handler_;
                       }
                       if (h) h(gdk_screen_is_composited(s));
                     }),
                     this);
  });
}

void DesktopShell::set_edit_menu_labels(const EditMenuLabels& labels) {
  std::lock_guard lock(handlers_mu_);
  edit_labels_ = labels;
}

// Returns a copy made under the lock, so the caller can use it while another thread sets new
// labels.
std::optional<EditMenuLabels> DesktopShell::edit_menu_labels() {
  std::lock_guard lock(handlers_mu_);
  return edit_labels_;
}

void DesktopShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(handlers_mu_);
  window_event_handler_ = std::move(handler);
}

// ---------------------------------------------------------------------------------------------
// Events

std::expected<void, std::string> DesktopShell::emit_all(std::string_view event,
                                                        std::string_view payload_json) {
  // The name is checked on the calling thread, so a bad one is reported at once. Success means
  // only that the event was queued, not that a page received it.
  if (!valid_event_name(event))
    return std::unexpected("invalid event name `" + std::string(event) + "`");
  // The script is built now and stored in the task, because the views passed in may no longer be
  // valid when it runs.
  run_on_main([this, script = ipc::dispatch_script(event, payload_json)] {
    for (auto& [label, w] : windows_)
      if (w->app)
        webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
  });
  return {};
}

std::expected<void, std::string> DesktopShell::emit_to(std::string_view label,
                                                       std::string_view event,
                                                       std::string_view payload_json) {
  if (!valid_event_name(event))
    return std::unexpected("invalid event name `" + std::string(event) + "`");
  run_on_main([this, l = std::string(label), script = ipc::dispatch_script(event, payload_json)] {
    // The window is looked up when the task runs, so one closed after emit_to returned is simply
    // not found.
    Window* w = find(l);
    if (!w || !w->app) return;  // nobody to tell: not an error
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

}  // namespace app
