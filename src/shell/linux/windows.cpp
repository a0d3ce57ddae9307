// Building the windows (the app's pages, outside pages, the click-through overlay) and acting
// on them by label.
#include <gdk/gdkx.h>

#include <cstdio>
#include <vector>

#include "shell/ipc.h"
#include "shell/linux/shell_parts.h"

namespace app {

namespace {

// An app page is told when its window leaves the screen (hidden or minimised) and when it comes
// back, so that what only moves for the eye can stop: the web view may go on counting as visible.
void tell_shown(DesktopShell::Window& w) {
  const bool now = gtk_widget_get_visible(w.gtk) && !w.minimized;
  if (now == w.shown) return;
  w.shown = now;
  if (w.app)
    (void)w.shell->emit_to(w.label, "window:shown",
                           now ? R"({"shown":true})" : R"({"shown":false})");
}

// Which of the labels names an editing action; null for any other action.
std::string EditMenuLabels::*edit_label(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return &EditMenuLabels::cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return &EditMenuLabels::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return &EditMenuLabels::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return &EditMenuLabels::remove;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return &EditMenuLabels::select_all;
    default:
      return nullptr;
  }
}

// The web view's own menu (Back, Forward, Stop, Reload, Inspect) is a browser's, not the app's:
// none at all outside text fields, and in a text field only its editing actions, labelled in
// the page's language once the page has given the labels (the web view's own are English).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer data) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  const std::optional<EditMenuLabels> labels = static_cast<DesktopShell*>(data)->edit_menu_labels();
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    items.push_back(static_cast<WebKitContextMenuItem*>(l->data));
  int position = 0;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      ++position;
      continue;
    }
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    std::string EditMenuLabels::*label = edit_label(action);
    if (!label) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (labels) {
      // The same action under the page's label, enabled as WebKit had it (Cut without a
      // selection stays greyed out).
      WebKitContextMenuItem* relabelled = webkit_context_menu_item_new_from_stock_action_with_label(
          action, ((*labels).*label).c_str());
      GAction* was = webkit_context_menu_item_get_gaction(item);
      GAction* now = webkit_context_menu_item_get_gaction(relabelled);
      if (was && G_IS_SIMPLE_ACTION(now))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(now), g_action_get_enabled(was));
      webkit_context_menu_insert(menu, relabelled, position);
      webkit_context_menu_remove(menu, item);
    }
    ++position;
  }
  // A separator that the removals left first or last.
  while (webkit_context_menu_get_n_items(menu) > 0) {
    WebKitContextMenuItem* first = webkit_context_menu_first(menu);
    if (!webkit_context_menu_item_is_separator(first)) break;
    webkit_context_menu_remove(menu, first);
  }
  while (webkit_context_menu_get_n_items(menu) > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_last(menu);
    if (!webkit_context_menu_item_is_separator(last)) break;
    webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

DesktopShell::Window* DesktopShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> DesktopShell::create_start_windows() {
  for (const auto& w : config_.windows) {
    if (!w.create_at_start) continue;
    WindowOptions window_options;
    window_options.label = w.label;
    window_options.url = w.page;
    window_options.title = w.title;
    window_options.width = w.width;
    window_options.height = w.height;
    window_options.decorations = w.decorations;
    window_options.resizable = w.resizable;
    window_options.center = w.center;
    if (auto made = create_window_now(window_options, w.min_width, w.min_height); !made)
      return made;
  }
  return {};
}

std::expected<void, std::string> DesktopShell::create_window(const WindowOptions& window_options) {
  return on_main([this, window_options] { return create_window_now(window_options, 0, 0); });
}

std::expected<void, std::string> DesktopShell::create_window_now(
    const WindowOptions& window_options, int min_width, int min_height) {
  if (window_options.label.empty()) return std::unexpected("a window needs a label");
  if (find(window_options.label))
    return std::unexpected("a window with label `" + window_options.label + "` already exists");
  if (!app_context_) return std::unexpected("the shell is not initialised");

  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = window_options.label;
  w->app = !window_options.external;
  w->click_through = window_options.click_through;
  w->on_navigation = window_options.on_navigation;

  // An override-redirect window stays click-through under a reparenting window manager too.
  GtkWidget* win =
      gtk_window_new(window_options.click_through ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), window_options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), window_options.width, window_options.height);
  if (window_options.click_through)
    gtk_window_resize(GTK_WINDOW(win), window_options.width, window_options.height);
  if (min_width > 0 || min_height > 0) {
    GdkGeometry g{};
    g.min_width = min_width;
    g.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), window_options.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), window_options.resizable);
  if (window_options.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (window_options.x && window_options.y)
    gtk_window_move(GTK_WINDOW(win), *window_options.x, *window_options.y);
  gtk_window_set_keep_above(GTK_WINDOW(win), window_options.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), window_options.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), window_options.skip_taskbar);
  if (!window_options.focus) {
    gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
  }
  if (window_options.transparent) {
    gtk_widget_set_app_paintable(win, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, rgba);
  }

  WebKitWebView* view = nullptr;
  if (w->app) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        ipc::bridge_script(window_options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitUserScript* guard = webkit_user_script_new(
        std::string(ipc::frame_guard_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, guard);
    webkit_user_script_unref(guard);
    // A transparent view drawn without acceleration keeps, under each redrawn area, the pixels
    // of earlier frames (the page's canvas itself is clear): snow would leave streaks and a dead
    // particle would stay on the desktop. Composited, the view shows exactly what the page drew.
    WebKitSettings* view_settings = settings_;
    if (window_options.transparent) {
      view_settings = webkit_settings_new();
      webkit_settings_set_hardware_acceleration_policy(view_settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
      webkit_settings_set_enable_developer_extras(view_settings, FALSE);
      webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_context_,
                                        "user-content-manager", content, "settings", view_settings,
                                        nullptr));
    if (view_settings != settings_) g_object_unref(view_settings);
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
  if (window_options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  w->gtk = win;
  w->view = view;
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), this);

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
                     auto* w = static_cast<Window*>(d);
                     w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     tell_shown(*w);
                     return FALSE;
                   }),
                   raw);
  for (const char* signal : {"show", "hide"})
    g_signal_connect(
        win, signal,
        G_CALLBACK(+[](GtkWidget*, gpointer d) { tell_shown(*static_cast<Window*>(d)); }), raw);
  if (window_options.click_through) {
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
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && w->app) {
                       // The app's pages never open windows of the web view's own.
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Navigations and redirects alike, of every frame, come through here.
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(req);
                     if (w->app) {
                       // An app window only ever shows the app's own pages; a link the user
                       // followed elsewhere goes to the system's handler (its allow-list).
                       if (ipc::app_page_address(uri ? uri : "")) return FALSE;
                       webkit_policy_decision_ignore(decision);
                       if (uri && webkit_navigation_action_is_user_gesture(action))
                         if (auto opened = w->shell->open_url(uri); !opened)
                           std::fprintf(stderr, "%s\n", opened.error().c_str());
                       return TRUE;
                     }
                     if (!w->on_navigation) return FALSE;
                     if (!w->on_navigation(uri ? uri : "")) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   raw);
  if (test_hooks_) test_hooks_->on_window(*raw);

  views_[view] = window_options.label;
  windows_[window_options.label] = std::move(w);

  const std::string url =
      window_options.external ? window_options.url : ipc::app_page_url(window_options.url);
  webkit_web_view_load_uri(view, url.c_str());
  if (window_options.visible) {
    gtk_widget_show_all(win);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(win);
  }
  return {};
}

void DesktopShell::window_closing(Window& window) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(handlers_mu_);
    handler = window_event_handler_;
  }
  if (handler && handler(window.label, WindowEvent::CloseRequested)) return;
  const bool main = window.label == "main";
  gtk_widget_destroy(window.gtk);  // window is gone after this
  if (main) exit(0);
}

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
  std::string l(label);
  on_main([this, l] {
    if (Window* w = find(l)) gtk_widget_destroy(w->gtk);
  });
}

namespace {
std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("no window with label `" + std::string(label) + "`");
}
}  // namespace

std::expected<void, std::string> DesktopShell::show_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_show_all(w->gtk);
    return {};
  });
}

std::expected<void, std::string> DesktopShell::hide_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_hide(w->gtk);
    return {};
  });
}

std::expected<void, std::string> DesktopShell::unminimize_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(w->gtk));
    return {};
  });
}

std::expected<void, std::string> DesktopShell::focus_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(w->gtk);
    // A server timestamp, so that focus-stealing prevention lets the request through.
    const guint32 t =
        gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w->gtk), t);
    return {};
  });
}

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

std::expected<void, std::string> DesktopShell::set_window_bounds(std::string_view label,
                                                                 std::int32_t x, std::int32_t y,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height) {
  return on_main([&]() -> std::expected<void, std::string> {
    Window* w = find(label);
    if (!w) return no_window(label);
    // GTK works in logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->gtk));
    gtk_window_move(GTK_WINDOW(w->gtk), x / scale, y / scale);
    gtk_window_resize(GTK_WINDOW(w->gtk), std::max<int>(1, static_cast<int>(width) / scale),
                      std::max<int>(1, static_cast<int>(height) / scale));
    return {};
  });
}

std::expected<void, std::string> DesktopShell::eval_script(std::string_view label,
                                                           std::string_view script) {
  std::string l(label), s(script);
  return on_main([this, l, s]() -> std::expected<void, std::string> {
    Window* w = find(l);
    if (!w) return no_window(l);
    webkit_web_view_evaluate_javascript(w->view, s.c_str(), static_cast<gssize>(s.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

}  // namespace app
