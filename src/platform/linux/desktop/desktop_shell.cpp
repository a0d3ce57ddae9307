/*
 * Runs the program's windows on Linux: GTK windows that each hold a WebKit view, the URI schemes
 * their pages load from and send commands to, and events pushed back as script. A page's command
 * enters in on_ipc_request, is tied to a window by sender_of, judged by ipc::decide and answered
 * through a Pending, by a built-in window action or by the router. windows_ and views_ belong to
 * the main thread, which other threads reach through on_main or run_on_main; the handlers are
 * guarded by handlers_mu_ instead. init must come before the first window, and run then drives the
 * loop until exit.
 */
#include "platform/linux/desktop/desktop_shell.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/router.h"
#include "platform/ipc.h"
#include "platform/open_url.h"
#include "ql/http_client.h"
#include "ql/json.h"

// Handed to the new process in restart, which therefore inherits this one's environment.
extern char** environ;

namespace app {

// What the shell keeps for one window. windows_ owns it through a unique_ptr, and the GTK signal
// handlers hold its raw address, so it must stay at one place in memory and outlive the widget's
// signals; window_destroyed sees to the second.
struct DesktopShell::Window {
  DesktopShell* shell = nullptr;
  std::string label;
  GtkWidget* gtk = nullptr;
  WebKitWebView* view = nullptr;
  bool app = false;  // one of the app's own pages (bridge, command channel)
  // Kept up to date by the window-state-event handler and read by window_minimized.
  bool minimized = false;
  bool click_through = false;
  // Asked with the address before a navigation; false cancels it. When empty, the web view's
  // default applies.
  std::function<bool(const std::string&)> on_navigation;
};

namespace {

// A response on its way to WebKit, independent of which scheme asked. csp is sent when it is not
// empty, and cors also decides about the no-store header; page answers turn it off.
struct Answered {
  int status;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::string csp;  // for pages
  bool cors = true;
};

// Main thread only.
void finish_now(WebKitURISchemeRequest* request, Answered a) {
  // The body moves to the heap and the GBytes points into it without a copy. Its free function
  // deletes the vector once the last reference is gone, which may be after this function has
  // returned, while WebKit is still reading the stream.
  auto* owned = new std::vector<std::uint8_t>(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string reason(ql::http_reason_phrase(static_cast<std::uint16_t>(a.status)));
  webkit_uri_scheme_response_set_status(response, a.status,
                                        reason.empty() ? "Unknown" : reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once headers are set by hand, Content-Type must be among them.
  soup_message_headers_append(headers, "Content-Type", a.content_type.c_str());
  if (a.cors) {
    // Without it the page sees only a failed load, although the handler has run.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(ipc::kAppOrigin).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  if (!a.csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", a.csp.c_str());
  // The response takes over the headers, so they are not freed here, unlike the objects
  // unreferenced below, where only our own reference is dropped.
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        auto& m = *static_cast<std::map<std::string, std::string>*>(data);
        // A header that occurs twice keeps its last value. Names keep the case they came in, which
        // is why lookups go through header_value.
        m[name] = value;
      },
      &out);
  return out;
}

std::optional<std::string> header_value(const std::map<std::string, std::string>& headers,
                                        std::string_view name) {
  // Header names are compared without regard to ASCII case, so "origin" and "Origin" both match.
  // The map is ordered by exact case, so its own find would not do.
  for (const auto& [k, v] : headers)
    if (g_ascii_strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
  return std::nullopt;
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // The body is held in memory; when the stream can tell its size, read it into one buffer of
  // that size (no growth copies of a large body).
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    // Measures what is left from the current position by seeking to the end and back. This affects
    // only the reservation: the loop below reads the same bytes whether or not the size is known.
    const goffset at = g_seekable_tell(G_SEEKABLE(stream));
    if (g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
      const goffset end = g_seekable_tell(G_SEEKABLE(stream));
      g_seekable_seek(G_SEEKABLE(stream), at, G_SEEK_SET, nullptr, nullptr);
      if (end > at) body.reserve(static_cast<std::size_t>(end - at));
    }
  }
  std::uint8_t chunk[64 * 1024];
  while (true) {
    gsize got = 0;
    // read_all fills the chunk unless the stream ends or fails, so a short read means the end. A
    // body of exactly 64 KiB takes a second pass that reads 0 bytes. On an error the bytes read so
    // far are kept and returned.
    const gboolean ok =
        g_input_stream_read_all(stream, chunk, sizeof chunk, &got, nullptr, nullptr);
    body.insert(body.end(), chunk, chunk + got);
    if (!ok || got < sizeof chunk) break;
  }
  // The request handed over its own reference to the stream, so it is released here.
  g_object_unref(stream);
  return body;
}

}  // namespace

// One request of the command or `skin` scheme waiting for its answer. Answered at most once,
// always on the main thread; a request dropped without an answer is answered 500.
struct DesktopShell::Pending {
  DesktopShell* shell;
  WebKitURISchemeRequest* request;
  std::atomic<bool> done{false};

  // The extra reference keeps the request alive after the scheme callback returns, until
  // finish_now has run with it; post gives the reference back.
  Pending(DesktopShell* s, WebKitURISchemeRequest* r) : shell(s), request(r) { g_object_ref(r); }
  // Runs when the last shared_ptr goes, for example when a handler drops its callback without
  // calling it. Without this answer the page's fetch would stay open.
  ~Pending() {
    if (!done.exchange(true))
      post({500,
            "application/json",
            bytes(ql::json_quote("the request ended without an answer")),
            {}});
  }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
  void answer(Answered a) {
    // The exchange lets the first caller through and turns later ones away, even when two threads
    // answer at once.
    if (done.exchange(true)) return;
    post(std::move(a));
  }
  void post(Answered a) {
    // Copied so that the posted function does not capture this: the Pending may be gone when the
    // main loop gets to it, above all when post is called from the destructor.
    WebKitURISchemeRequest* r = request;
    if (shell->on_main_thread()) {  // a synchronous answer: no extra turn of the loop
      finish_now(r, std::move(a));
      g_object_unref(r);
      return;
    }
    shell->run_on_main([r, a = std::move(a)]() mutable {
      finish_now(r, std::move(a));
      g_object_unref(r);
    });
  }
  void answer_http(const ipc::HttpAnswer& h) { answer({h.status, h.content_type, h.body, {}}); }
};

// The constructing thread is recorded as the main thread, so the shell must be built on the thread
// that later runs the GTK loop. Elsewhere, on_main_thread would give the wrong answer and WebKit
// would be called from the wrong thread.
DesktopShell::DesktopShell(const config::AppConfig& config, AssetTable assets)
    : config_(config), assets_(assets), main_thread_(std::this_thread::get_id()) {
#ifdef LUMETTO_TEST_HOOKS
  if (const char* path = std::getenv("LUMETTO_E2E_SCRIPT")) {
    std::ifstream f(path, std::ios::binary);
    test_script_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
#endif
}

DesktopShell::~DesktopShell() = default;

// Sets up the web context and settings that the app's own windows share. Call it once, before the
// first window: create_window_now refuses to work without app_context_. The scheme callbacks
// receive this as a plain pointer, so the shell must outlive the context.
void DesktopShell::init(const std::filesystem::path& data_dir,
                        const std::filesystem::path& cache_dir) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  app_context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  webkit_web_context_set_cache_model(app_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app_context_);
  // Secure, so that pages of these schemes count as secure contexts and their requests as no mixed
  // content. CORS enabled, because the app's pages fetch from the other two schemes, which are
  // different origins to the browser.
  for (std::string_view scheme : {ipc::kAppScheme, ipc::kIpcScheme, ipc::kSkinScheme}) {
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(app_context_, std::string(ipc::kAppScheme).c_str(),
                                         &DesktopShell::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(app_context_, std::string(ipc::kIpcScheme).c_str(),
                                         &DesktopShell::on_ipc_request, this, nullptr);
  webkit_web_context_register_uri_scheme(app_context_, std::string(ipc::kSkinScheme).c_str(),
                                         &DesktopShell::on_skin_request, this, nullptr);

  // Shared by all app windows. Outside sites get a settings object of their own in
  // create_window_now.
  settings_ = webkit_settings_new();
  // Software rendering: the same speed here and about 60 MB less per web process.
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
#ifdef LUMETTO_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
  if (const char* ca = std::getenv("LUMETTO_TRUST_CA"); ca && *ca) trust_test_ca(ca);
#endif
}

// ---------------------------------------------------------------------------------------------
// Scripts

std::string DesktopShell::bridge_script(std::string_view label) {
  // Only the app's own origin gets the bridge; an outside page in an app window sees nothing.
  std::string s;
  s += "(() => {\n";
  s += "  if (location.protocol !== \"" + std::string(ipc::kAppScheme) + ":\") return;\n";
  // A second run in the same page would replace the listeners map and lose what had been
  // registered.
  s += "  if (window.__LUMETTO__) return;\n";
  s += "  const listeners = new Map();\n";
  // json_quote turns each value into a quoted string literal, so a label with quotes in it cannot
  // break the script.
  s += "  const ipc = " + ql::json_quote(ipc::kIpcBase) + ";\n";
  s += "  window.__LUMETTO__ = {\n";
  s += "    ipc,\n";
  s += "    skin: " + ql::json_quote(ipc::kSkinBase) + ",\n";
  s += "    label: " + ql::json_quote(label) + ",\n";
  s += "    listeners,\n";
  // dispatch walks over a copy of the set, so a listener may remove itself while it runs, and an
  // exception in one does not keep the others from being called. The click handler takes plain,
  // ctrl and shift clicks with the main button on links meant for a new window, and passes http,
  // https, mailto and tel addresses to the open_url command. composedPath also finds links inside
  // open shadow roots.
  s += R"JS(    dispatch(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  };
  // Links that ask for a new browsing context open in the system's handler.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    fetch(ipc + "open_url", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ url: url.href }),
    }).catch(() => {});
  });
})();
)JS";
  return s;
}

std::string DesktopShell::dispatch_script(std::string_view event, std::string_view payload_json) {
  // The payload travels as a string literal and is parsed in the page, so no text of any kind
  // can become script.
  const std::string payload = payload_json.empty() ? "null" : std::string(payload_json);
  // Event "tick" with payload {"n":1} becomes
  // window.__LUMETTO__&&window.__LUMETTO__.dispatch("tick",JSON.parse("{\"n\":1}")). The leading
  // test makes it do nothing in a page without the bridge, and an empty payload arrives as null.
  return "window.__LUMETTO__&&window.__LUMETTO__.dispatch(" + ql::json_quote(event) +
         ",JSON.parse(" + ql::json_quote(payload) + "))";
}

// ---------------------------------------------------------------------------------------------
// Threads

void DesktopShell::run_on_main(std::function<void()> fn) {
  // The function moves to the heap because it runs after this call has returned. GLib calls the
  // second callback when the source is removed, which deletes it. Normal priority instead of idle
  // priority keeps it from waiting behind redraws, and functions posted from one thread run in the
  // order they were posted.
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool DesktopShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Blocks until exit. Functions posted before this call wait in the queue and run once the loop has
// started.
int DesktopShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return exit_code_.load();
}

void DesktopShell::exit(int code) {
  // The code is stored before the quit is posted, so run finds it when the loop ends. Quitting
  // through the loop makes exit callable from any thread, and lets work that was queued earlier go
  // first.
  exit_code_ = code;
  run_on_main([this] {
    if (loop_) g_main_loop_quit(loop_);
  });
}

// Runs before_restart_ and only then starts the program's own executable, so the hook's work is
// done before the second process exists. Command line arguments are not passed on. The exit at the
// end is the shell's own, not the C library's: this process leaves through its main loop and
// overlaps with the new one for a short time.
void DesktopShell::restart() {
  run_on_main([this] {
    if (before_restart_) before_restart_();
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, environ) != 0)
      std::fprintf(stderr, "cannot restart: %s\n", std::strerror(errno));
    exit(0);
  });
}

// ---------------------------------------------------------------------------------------------
// Windows

DesktopShell::Window* DesktopShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Creates the configured windows in order and stops at the first error; windows made before it
// stay open. Minimum sizes come from the configuration alone, so windows made through
// create_window have none.
std::optional<std::string> DesktopShell::create_start_windows() {
  for (const auto& w : config_.windows) {
    if (!w.create_at_start) continue;
    WindowSpec window_spec;
    window_spec.label = w.label;
    window_spec.url = w.page;
    window_spec.title = w.title;
    window_spec.width = w.width;
    window_spec.height = w.height;
    window_spec.decorations = w.decorations;
    window_spec.resizable = w.resizable;
    window_spec.center = w.center;
    if (auto err = create_window_now(window_spec, w.min_width, w.min_height)) return err;
  }
  return std::nullopt;
}

std::optional<std::string> DesktopShell::create_window(const WindowSpec& window_spec) {
  // The description is captured by value, so the work on the main thread does not depend on the
  // caller's object.
  return on_main([this, window_spec] { return create_window_now(window_spec, 0, 0); });
}

// Main thread only. Builds the GTK window, then the web view, connects the signals, registers both
// in the maps and starts loading last. The label must be non-empty and unique, because it is the
// key by which commands, events and later calls find the window.
std::optional<std::string> DesktopShell::create_window_now(const WindowSpec& window_spec,
                                                           int min_width, int min_height) {
  if (window_spec.label.empty()) return "a window needs a label";
  if (find(window_spec.label))
    return "a window with label `" + window_spec.label + "` already exists";
  if (!app_context_) return "the shell is not initialised";

  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = window_spec.label;
  w->app = !window_spec.external;
  w->click_through = window_spec.click_through;
  w->on_navigation = window_spec.on_navigation;

  // An override-redirect window stays click-through under a reparenting window manager too.
  GtkWidget* win =
      gtk_window_new(window_spec.click_through ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), window_spec.width, window_spec.height);
  if (window_spec.click_through)
    gtk_window_resize(GTK_WINDOW(win), window_spec.width, window_spec.height);
  // With both values at zero no hint is set, and GTK's own minimum applies.
  if (min_width > 0 || min_height > 0) {
    GdkGeometry g{};
    g.min_width = min_width;
    g.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), window_spec.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), window_spec.resizable);
  if (window_spec.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(win), window_spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), window_spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), window_spec.skip_taskbar);
  // Both are needed: the first keeps the window from taking the focus when it appears, the second
  // from being given it later.
  if (!window_spec.focus) {
    gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
  }
  // Transparency takes three steps: GTK must not paint a background, the window needs a visual
  // with an alpha channel, and the web view's own background is cleared further down. The visual
  // has to be chosen before the window is realized. On a screen without such a visual the window
  // keeps the default one.
  if (window_spec.transparent) {
    gtk_widget_set_app_paintable(win, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, rgba);
  }

  WebKitWebView* view = nullptr;
  if (w->app) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected before any script of the page runs, so the page can count on the bridge from its
    // first line. Frames inside the page do not get it.
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(window_spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The context and the content manager can be set only while the view is being constructed,
    // hence g_object_new with properties.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_context_,
                                        "user-content-manager", content, "settings", settings_,
                                        nullptr));
    // The view holds its own reference; this drops ours.
    g_object_unref(content);
  } else {
    // An outside site: a context of its own with no website data and none of the app's
    // schemes, and no bridge.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
  }
  if (window_spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  w->gtk = win;
  w->view = view;
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  // Moving the unique_ptr into windows_ below does not move the Window, so this address stays
  // valid for the signal handlers.
  Window* raw = w.get();
  g_signal_connect(win, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* w = static_cast<Window*>(d);
                     w->shell->window_closing(*w);
                     return TRUE;  // window_closing destroys the window when it should go
                   }),
                   raw);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* w = static_cast<Window*>(d);
                     w->shell->window_destroyed(*w);
                   }),
                   raw);
  g_signal_connect(win, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer d) -> gboolean {
                     static_cast<Window*>(d)->minimized =
                         (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   raw);
  if (window_spec.click_through) {
    // An empty input shape: pointer events go to what lies beneath. GTK keeps the widget's
    // shape and applies it to the native window whenever it is (re)created.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(win, empty);
    cairo_region_destroy(empty);
  }
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer d) -> gboolean {
                     auto* w = static_cast<Window*>(d);
                     // FALSE leaves the decision to WebKit; downloads and unknown types are not
                     // handled here.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && w->app) {
                       // The app's pages never open windows of the web view's own.
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Past this point the decision is a navigation or a new window of an outside
                     // page. Both kinds carry a navigation action, so both can be put to
                     // on_navigation.
                     if (!w->on_navigation) return FALSE;
                     // Navigations and redirects alike come through here.
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(req);
                     if (!w->on_navigation(uri ? uri : "")) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   raw);
#ifdef LUMETTO_TEST_HOOKS
  // Prints a line with the label and the time in milliseconds whenever an app page has finished
  // loading, then runs the test script in it. A reload runs the script again.
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
        auto* w = static_cast<Window*>(d);
        if (e != WEBKIT_LOAD_FINISHED || !w->app) return;
        const auto ms = g_get_real_time() / 1000;
        std::printf("E2E_LOADED %s %lld\n", w->label.c_str(), static_cast<long long>(ms));
        std::fflush(stdout);
        const std::string& script = w->shell->test_script_;
        if (!script.empty())
          webkit_web_view_evaluate_javascript(v, script.c_str(), script.size(), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
      }),
      raw);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* w = static_cast<Window*>(d);
                     std::printf("E2E_MAPPED %s %lld\n", w->label.c_str(),
                                 static_cast<long long>(g_get_real_time() / 1000));
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   raw);
#endif

  // Registered before the load starts, because sender_of must already recognise the view when the
  // page sends its first request.
  views_[view] = window_spec.label;
  windows_[window_spec.label] = std::move(w);

  const std::string url =
      window_spec.external ? window_spec.url : ipc::app_page_url(window_spec.url);
  webkit_web_view_load_uri(view, url.c_str());
  if (window_spec.visible) {
    gtk_widget_show_all(win);
  } else {
    // A hidden window is still realized, so it has a native window and its page can load. The view
    // is marked visible now, and show_window can later reveal both together.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(win);
  }
  return std::nullopt;
}

// Decides what a request to close does. A handler that returns true keeps the window, for example
// to hide it instead. Otherwise the window is destroyed, and closing "main" ends the program.
// destroy_window does not come through here, so it neither asks the handler nor exits.
void DesktopShell::window_closing(Window& window) {
  WindowEventHandler handler;
  {
    // The handler is copied under the lock and called after it is released, so it may itself call
    // set_window_event_handler without a deadlock.
    std::lock_guard lock(handlers_mu_);
    handler = window_event_handler_;
  }
  if (handler && handler(window.label, WindowEvent::CloseRequested)) return;
  // Read before the destroy call, as window must not be used after it.
  const bool main = window.label == "main";
  gtk_widget_destroy(window.gtk);  // window is gone after this
  if (main) exit(0);
}

// Reached for each way a window can go. Both maps are cleared before the handler is told, so a
// handler that asks window_exists gets false and may create a new window with the same label.
void DesktopShell::window_destroyed(Window& window) {
  const std::string label = window.label;
  views_.erase(window.view);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto owned = std::move(it->second);  // outlives this call's use of `window`
  windows_.erase(it);
  WindowEventHandler handler;
  {
    std::lock_guard lock(handlers_mu_);
    handler = window_event_handler_;
  }
  if (handler) handler(label, WindowEvent::Destroyed);
  // Freed after GTK has finished with the destroy signal.
  run_on_main([keep = std::shared_ptr<Window>(std::move(owned))] {});
}

bool DesktopShell::window_exists(std::string_view label) {
  return on_main([&] { return find(label) != nullptr; });
}

void DesktopShell::destroy_window(std::string_view label) {
  // Copied into a string first, so the function sent to the main thread owns the text it uses.
  std::string l(label);
  on_main([this, l] {
    if (Window* w = find(l)) gtk_widget_destroy(w->gtk);
  });
}

namespace {
std::string no_window(std::string_view label) {
  return "no window with label `" + std::string(label) + "`";
}
}  // namespace

std::optional<std::string> DesktopShell::show_window(std::string_view label) {
  return on_main([&]() -> std::optional<std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_show_all(w->gtk);
    return std::nullopt;
  });
}

std::optional<std::string> DesktopShell::hide_window(std::string_view label) {
  return on_main([&]() -> std::optional<std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_hide(w->gtk);
    return std::nullopt;
  });
}

std::optional<std::string> DesktopShell::unminimize_window(std::string_view label) {
  return on_main([&]() -> std::optional<std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(w->gtk));
    return std::nullopt;
  });
}

std::optional<std::string> DesktopShell::focus_window(std::string_view label) {
  return on_main([&]() -> std::optional<std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(w->gtk);
    // A server timestamp, so that focus-stealing prevention lets the request through.
    const guint32 t =
        gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w->gtk), t);
    return std::nullopt;
  });
}

// The order matters: a hidden window has to be shown before it can be restored or given the focus.
void DesktopShell::show_main_window() {
  // Each step may fail on its own; none stops the others.
  show_window("main");
  unminimize_window("main");
  focus_window("main");
}

bool DesktopShell::window_visible(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    return w && gtk_widget_get_visible(w->gtk);
  });
}

bool DesktopShell::window_minimized(std::string_view label) {
  // An unknown label gives false, the same as a window that is not minimized.
  return on_main([&] {
    Window* w = find(label);
    return w && w->minimized;
  });
}

bool DesktopShell::window_focused(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    return w && gtk_window_is_active(GTK_WINDOW(w->gtk));
  });
}

// Takes device pixels. At scale 2, x 101 and width 801 become 50 and 400, as the division drops
// the remainder. The size is kept at 1 or more because GTK accepts no zero size.
std::optional<std::string> DesktopShell::set_window_bounds(std::string_view label, std::int32_t x,
                                                           std::int32_t y, std::uint32_t width,
                                                           std::uint32_t height) {
  return on_main([&]() -> std::optional<std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    // GTK works in logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->gtk));
    gtk_window_move(GTK_WINDOW(w->gtk), x / scale, y / scale);
    gtk_window_resize(GTK_WINDOW(w->gtk), std::max<int>(1, static_cast<int>(width) / scale),
                      std::max<int>(1, static_cast<int>(height) / scale));
    return std::nullopt;
  });
}

// Returns once the script has been handed to the web view. No callback is given, so an exception
// in the script or its result does not come back to the caller; the only error is an unknown
// label.
std::optional<std::string> DesktopShell::eval_script(std::string_view label,
                                                     std::string_view script) {
  std::string l(label), s(script);
  return on_main([this, l, s]() -> std::optional<std::string> {
    Window* w = find(l);
    if (!w) return no_window(l);
    webkit_web_view_evaluate_javascript(w->view, s.c_str(), static_cast<gssize>(s.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return std::nullopt;
  });
}

// Gives positions and sizes in device pixels: a monitor GTK reports as 1920 by 1080 at scale 2
// comes out as 3840 by 2160. Without a display the list is empty.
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
      const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
      MonitorInfo info;
      const char* model = gdk_monitor_get_model(m);
      // A monitor without a model name is called by its index, such as "monitor 0".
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

std::optional<std::string> DesktopShell::open_url(std::string_view url) {
  return open_url_in_system(url);
}

void DesktopShell::set_skin_handler(SkinHandler handler) {
  // Requests run on other threads and take a copy under the same lock, so one that is already
  // under way finishes with the old handler.
  std::lock_guard lock(handlers_mu_);
  skin_handler_ = std::move(handler);
}

void DesktopShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(handlers_mu_);
  window_event_handler_ = std::move(handler);
}

// ---------------------------------------------------------------------------------------------
// Events

std::optional<std::string> DesktopShell::emit_all(std::string_view event,
                                                  std::string_view payload_json) {
  // Checked on the calling thread, so the caller learns of a bad name at once. A success means the
  // event was queued, not that a page received it.
  if (!valid_event_name(event)) return "invalid event name `" + std::string(event) + "`";
  // The script is built once, before posting, and shared by all windows. The windows are looked up
  // when the function runs, so one created in between gets the event too. Outside pages are passed
  // over.
  run_on_main([this, script = dispatch_script(event, payload_json)] {
    for (auto& [label, w] : windows_)
      if (w->app)
        webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
  });
  return std::nullopt;
}

std::optional<std::string> DesktopShell::emit_to(std::string_view label, std::string_view event,
                                                 std::string_view payload_json) {
  if (!valid_event_name(event)) return "invalid event name `" + std::string(event) + "`";
  // The label is copied and looked up again on the main thread, since the window may close before
  // the function runs.
  run_on_main([this, l = std::string(label), script = dispatch_script(event, payload_json)] {
    Window* w = find(l);
    if (!w || !w->app) return;  // nobody to tell: not an error
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Schemes

std::optional<std::string> DesktopShell::sender_of(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto it = views_.find(view);
  if (it == views_.end()) return std::nullopt;
  Window* w = find(it->second);
  if (!w || !w->app) return std::nullopt;
  return it->second;
}

// Answers page files directly on the main thread, without a Pending, because the file is at hand
// at once. Whatever goes wrong in serve, a damaged entry included, is answered 404 with its
// message.
void DesktopShell::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = self->assets_.serve(path ? path : "/");
  if (!served) {
    const std::string msg = served.error();
    finish_now(request, {404, "text/plain; charset=utf-8", {msg.begin(), msg.end()}, {}, false});
    return;
  }
  // The content security policy goes out with HTML only; scripts, styles and images are sent
  // without it.
  finish_now(request, {200, served->mime, std::move(served->body),
                       served->html ? self->config_.csp : std::string(), false});
}

void DesktopShell::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  // Shared with the callbacks below. Whichever path answers first wins, and if all of them let go
  // without answering, the destructor does it.
  auto pending = std::make_shared<Pending>(self, request);
  ipc::Request r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  r.path = path ? path : "";
  r.headers = request_headers(request);
  r.origin = header_value(r.headers, "Origin");
  const auto sender = self->sender_of(request);
  // The body is read only for a sender that may be answered at all.
  if (sender && r.origin && *r.origin == ipc::kAppOrigin) r.body = read_body(request);

  // The cases after Refuse dereference sender, so decide has to refuse a request that has none.
  ipc::Decision d = ipc::decide(sender, std::move(r));
  switch (d.kind) {
    case ipc::Decision::Kind::Refuse:
      pending->answer_http(d.refusal);
      return;
    case ipc::Decision::Kind::BuiltIn: {
      Window* w = self->find(*sender);
      std::string url;
      if (d.builtin == ipc::BuiltIn::OpenUrl) {
        // open_url is the one built-in that takes an argument; a missing or wrong "url" is
        // answered 400 before any action.
        Args args(d.call);
        auto u = args.text("url");
        if (!u) {
          pending->answer_http(ipc::text_failure(400, u.error()));
          return;
        }
        url = *u;
      }
      self->answer_builtin(*w, d.builtin, url, pending);
      return;
    }
    case ipc::Decision::Kind::App:
      break;
  }
#ifdef LUMETTO_TEST_HOOKS
  if (Window* w = self->find(*sender); w && d.call.name.starts_with("e2e_")) {
    std::string body = d.call.args.is_null() ? "null" : ql::dump_compact(d.call.args);
    if (self->test_hook_command(*w, d.call.name, body, pending)) return;
  }
#endif
  // Copied because the call is moved into invoke, while the name is still needed for the 404 text.
  const std::string name = d.call.name;
  const bool handled =
      self->router_ && self->router_->invoke(std::move(d.call), [pending](Answer a) {
        pending->answer_http(ipc::to_http(a));
      });
  if (!handled) pending->answer_http(ipc::text_failure(404, Router::not_found_text(name)));
}

// Carries out the window commands on the window that sent them, so a page cannot name another one.
// Cases that break share the "null" answer at the end; those that answer differently return early.
void DesktopShell::answer_builtin(Window& w, ipc::BuiltIn builtin, const std::string& url,
                                  std::shared_ptr<Pending> pending) {
  const ipc::HttpAnswer ok{200, "application/json", Pending::bytes("null")};
  GtkWindow* win = GTK_WINDOW(w.gtk);
  switch (builtin) {
    case ipc::BuiltIn::WindowClose:
      pending->answer_http(ok);
      // After the answer has gone out: closing may end the program.
      run_on_main([this, label = w.label] {
        // Looked up again by label, because the window may be gone when this runs.
        // gtk_window_close raises delete-event, so window_closing still gets to decide.
        if (Window* x = find(label)) gtk_window_close(GTK_WINDOW(x->gtk));
      });
      return;
    case ipc::BuiltIn::WindowMinimize:
      gtk_window_iconify(win);
      break;
    case ipc::BuiltIn::WindowShow:
      gtk_widget_show_all(w.gtk);
      break;
    case ipc::BuiltIn::WindowSetFocus:
      focus_window(w.label);
      break;
    case ipc::BuiltIn::WindowStartDragging: {
      // The command carries no pointer data, so the position is read from the seat at this moment.
      // The drag is started for button 1, the button the user is expected to be holding, with a
      // server timestamp for the window manager.
      GdkDisplay* display = gtk_widget_get_display(w.gtk);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkWindow* gdk = gtk_widget_get_window(w.gtk);
      const guint32 t =
          gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
      gtk_window_begin_move_drag(win, 1, x, y, t);
      break;
    }
    case ipc::BuiltIn::WindowToggleMaximize:
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      break;
    case ipc::BuiltIn::WindowUnminimize:
      gtk_window_deiconify(win);
      break;
    case ipc::BuiltIn::OpenUrl:
      // Here the system's reason for failing goes back to the page as a 400, unlike the window
      // actions, which report no errors.
      if (auto err = open_url(url)) {
        pending->answer_http(ipc::text_failure(400, *err));
        return;
      }
      break;
  }
  pending->answer_http(ok);
}

// Serves skin images. The checks run on the main thread, where views_ may be read, and the handler
// then runs on skin_pool_, so slow image work does not hold up the windows.
void DesktopShell::on_skin_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  auto pending = std::make_shared<Pending>(self, request);
  const auto headers = request_headers(request);
  const auto origin = header_value(headers, "Origin");
  // An image without crossorigin sends no Origin; one that sends it must be the app's.
  if (!self->sender_of(request) || (origin && *origin != ipc::kAppOrigin)) {
    pending->answer_http(ipc::text_failure(403, "the skin scheme is not open to this page"));
    return;
  }
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "";
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // "//abc/0.png?v=2" reaches the handler as "abc/0.png".
  path = path.substr(0, path.find('?'));
  SkinHandler handler;
  {
    std::lock_guard lock(self->handlers_mu_);
    handler = self->skin_handler_;
  }
  if (!handler) {
    pending->answer_http(ipc::text_failure(404, "no skin image at " + path));
    return;
  }
  // The job owns copies of the handler and the path, and shares the Pending. If the handler never
  // calls back, the page gets the 500 from the destructor once the last copy is gone.
  self->skin_pool_.post([handler, path, pending] {
    handler(path, [pending](SkinAnswer a) {
      pending->answer({a.status, a.content_type, std::move(a.body), {}});
    });
  });
}

#ifdef LUMETTO_TEST_HOOKS
// Test builds only: LUMETTO_TRUST_CA names the certificate authority of a local test platform.
// The TLS layer offers no way to add a trust anchor, so the server certificates kept beside the
// CA file that this CA has signed are accepted, for the addresses and names they carry.
void DesktopShell::trust_test_ca(const std::filesystem::path& ca_file) {
  GError* error = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file.c_str(), &error);
  if (!ca) {
    std::fprintf(stderr, "LUMETTO_TRUST_CA: %s\n", error ? error->message : "unreadable");
    g_clear_error(&error);
    return;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ca_file.parent_path(), ec)) {
    if (entry.path().extension() != ".pem" || entry.path() == ca_file) continue;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(entry.path().c_str(), nullptr);
    if (!cert) continue;  // keys and other files
    // Zero means no verification error against this CA. No host name is checked at this point; the
    // certificate is then allowed just for the hosts it lists itself.
    if (g_tls_certificate_verify(cert, nullptr, ca) == 0) {
      GPtrArray* ips = nullptr;
      GPtrArray* dns = nullptr;
      // g_object_get hands out references of its own, which are released after the loops. Either
      // array may be null when the certificate has no entries of that kind.
      g_object_get(cert, "ip-addresses", &ips, "dns-names", &dns, nullptr);
      for (guint i = 0; ips && i < ips->len; ++i) {
        gchar* host = g_inet_address_to_string(G_INET_ADDRESS(g_ptr_array_index(ips, i)));
        webkit_web_context_allow_tls_certificate_for_host(app_context_, cert, host);
        g_free(host);
      }
      for (guint i = 0; dns && i < dns->len; ++i) {
        auto* name = static_cast<GBytes*>(g_ptr_array_index(dns, i));
        gsize len = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(name, &len));
        const std::string host(data, len);
        webkit_web_context_allow_tls_certificate_for_host(app_context_, cert, host.c_str());
      }
      if (ips) g_ptr_array_unref(ips);
      if (dns) g_ptr_array_unref(dns);
    }
    g_object_unref(cert);
  }
  g_object_unref(ca);
}

// Test-only commands, compiled only into test builds: they let the end-to-end checks drive
// the real program from inside its pages.
bool DesktopShell::test_hook_command(Window& w, const std::string& name, const std::string& body,
                                     std::shared_ptr<Pending> pending) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  const ipc::HttpAnswer ok{200, "application/json", Pending::bytes("null")};
  if (name == "e2e_report") {
    std::printf("E2E_REPORT %s %s\n", w.label.c_str(),
                ql::dump_compact(parsed.value("report", nlohmann::json())).c_str());
    std::fflush(stdout);
    pending->answer_http(ok);
    // Comes after the answer, which goes out directly because this runs on the main thread.
    if (parsed.value("exit", false)) exit(0);
    return true;
  }
  if (name == "e2e_emit") {
    const std::string event = parsed.value("event", "");
    const std::string payload = ql::dump_compact(parsed.value("payload", nlohmann::json()));
    std::optional<std::string> err;
    if (parsed.contains("target"))
      err = emit_to(parsed.value("target", ""), event, payload);
    else
      err = emit_all(event, payload);
    pending->answer_http(err ? ipc::text_failure(400, *err) : ok);
    return true;
  }
  if (name == "e2e_overlay") {
    WindowSpec window_spec;
    window_spec.label = "fx-overlay";
    window_spec.url = "overlay.html";
    window_spec.width = 400;
    window_spec.height = 300;
    window_spec.decorations = false;
    window_spec.transparent = true;
    window_spec.always_on_top = true;
    window_spec.skip_taskbar = true;
    window_spec.focus = false;
    window_spec.click_through = true;
    window_spec.center = false;
    // Already on the main thread, so the window is created directly instead of through
    // create_window.
    auto err = create_window_now(window_spec, 0, 0);
    pending->answer_http(err ? ipc::text_failure(400, *err) : ok);
    return true;
  }
  if (name == "e2e_external") {
    // An outside page in a window like the sign-in window; every navigation the hook sees is
    // told to `main`, and any address holding "/blocked" is cancelled.
    WindowSpec window_spec;
    window_spec.label = parsed.value("label", "wechat-login");
    window_spec.url = parsed.value("url", "");
    window_spec.external = true;
    window_spec.title = "external";
    window_spec.width = 500;
    window_spec.height = 400;
    window_spec.on_navigation = [this](const std::string& url) {
      const bool allow = url.find("/blocked") == std::string::npos;
      emit_to("main", "e2e:nav",
              ql::dump_compact(nlohmann::json{{"url", url}, {"allowed", allow}}));
      return allow;
    };
    auto err = create_window_now(window_spec, 0, 0);
    pending->answer_http(err ? ipc::text_failure(400, *err) : ok);
    return true;
  }
  if (name == "e2e_hide") {
    auto err = hide_window(w.label);
    pending->answer_http(err ? ipc::text_failure(400, *err) : ok);
    return true;
  }
  if (name == "e2e_monitors") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : monitors())
      list.push_back(
          {{"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}, {"scale", m.scale}});
    pending->answer_http({200, "application/json", Pending::bytes(ql::dump_compact(list))});
    return true;
  }
  if (name == "e2e_restart_once") {
    // The first process restarts; the one it starts (marked by the variable) says so.
    if (std::getenv("LUMETTO_E2E_RESTARTED")) {
      pending->answer_http({200, "application/json", Pending::bytes("\"restarted\"")});
    } else {
      // Set in this process so that the one started by restart inherits it and takes the other
      // branch, which keeps the restart from repeating without end.
      setenv("LUMETTO_E2E_RESTARTED", "1", 1);
      pending->answer_http({200, "application/json", Pending::bytes("\"restarting\"")});
      restart();
    }
    return true;
  }
  if (name == "e2e_stats") {
    // Resident and peak resident memory of this process, in KiB; "reset" restarts the peak.
    if (parsed.value("reset", false)) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream f("/proc/self/status");
    std::string line;
    nlohmann::json out = nlohmann::json::object();
    while (std::getline(f, line)) {
      for (const char* key : {"VmRSS", "VmHWM"})
        if (line.starts_with(key)) out[key] = std::stoll(line.substr(line.find(':') + 1));
    }
    const std::string text = ql::dump_compact(out);
    pending->answer_http({200, "application/json", Pending::bytes(text)});
    return true;
  }
  return false;
}
#endif

}  // namespace app
