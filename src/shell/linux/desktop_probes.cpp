// What the self-test probes ask of the windows: their labels, outer sizes and a snapshot.
#include <cairo.h>

#include <memory>
#include <utility>

#include "shell/linux/shell_parts.h"

namespace app {

std::vector<std::string> DesktopShell::window_labels() {
  return on_main([this] {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  });
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> DesktopShell::window_outer_size(
    std::string_view label) {
  return on_main([&]() -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(w->gtk);
    if (!gdk) return std::nullopt;
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);  // logical pixels, frame included
    const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return std::pair<std::uint32_t, std::uint32_t>(r.width * scale, r.height * scale);
  });
}

bool DesktopShell::save_snapshot(std::string_view label, const std::filesystem::path& png) {
  return on_main([&]() -> bool {
    Window* w = find(label);
    if (!w || !gtk_widget_get_visible(w->gtk)) return false;
    WebKitWebView* view = w->view;
    struct Wait {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    };
    // Shared with the callback, which may come after this call has given up.
    auto wait = std::make_shared<Wait>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer d) {
          std::unique_ptr<std::shared_ptr<Wait>> wt(static_cast<std::shared_ptr<Wait>*>(d));
          (*wt)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          (*wt)->done = true;
        },
        new std::shared_ptr<Wait>(wait));
    // The snapshot is drawn by the web process; the loop turns until it has come back.
    const gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!wait->done && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
    if (!wait->done || !wait->surface) return false;
    cairo_surface_t* surface = std::exchange(wait->surface, nullptr);
    const bool ok = cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
  });
}

}  // namespace app
