#include "shell/linux/tray_gtk.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// GtkStatusIcon is deprecated in GTK 3 but is its only XEmbed tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace app {

namespace {

// The XEmbed system-tray protocol: a host owns the selection _NET_SYSTEM_TRAY_S<screen>.
std::optional<std::string> find_tray_host() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return "no display";
  if (!GDK_IS_X11_DISPLAY(display)) return "the display is not an X11 display";
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  if (XGetSelectionOwner(x, selection) == None)
    return "no system tray host on display " + std::string(gdk_display_get_name(display));
  return std::nullopt;
}

GdkPixbuf* pixbuf_from_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    if (out) g_object_ref(out);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

void set_default_window_icon(const std::vector<std::uint8_t>& png) {
  if (GdkPixbuf* pixbuf = pixbuf_from_png(png)) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

std::optional<std::string> missing_xembed_host() { return find_tray_host(); }

std::expected<std::unique_ptr<GtkTray>, std::string> GtkTray::create(
    const TrayOptions& options, std::shared_ptr<TrayMenu> menu) {
  if (auto missing = find_tray_host()) return std::unexpected(*missing);
  std::unique_ptr<GtkTray> t(new GtkTray());
  t->options_ = options;
  t->menu_ = menu ? std::move(menu) : std::make_shared<TrayMenu>(options.menu, options.on_menu);

  GdkPixbuf* pixbuf = pixbuf_from_png(options.icon_png);
  t->icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
                    : gtk_status_icon_new_from_icon_name("input-mouse");
  if (pixbuf) g_object_unref(pixbuf);
  if (!t->icon_) return std::unexpected("the tray icon cannot be built");
  // The icon's id is the class of the window the icon already has. gtk_status_icon_set_name
  // would destroy and re-create that window (GTK sets a class only on a window not yet made);
  // when the tray host was embedding the first one, the map that follows finds GDK's freeze
  // count at zero: a Gdk-CRITICAL from gdk_window_thaw_toplevel_updates.
  {
    std::string id = options.id;
    XClassHint hint{id.data(), id.data()};
    XSetClassHint(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                  gtk_status_icon_get_x11_window_id(t->icon_), &hint);
  }
  gtk_status_icon_set_title(t->icon_, options.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(t->icon_, options.tooltip.c_str());

  // A right click opens the menu; the left button only reports its click.
  g_signal_connect(t->icon_, "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer d) {
                     auto* self = static_cast<GtkTray*>(d);
                     gtk_menu_popup(GTK_MENU(self->menu_->widget()), nullptr, nullptr,
                                    gtk_status_icon_position_menu, icon, button, time);
                   }),
                   t.get());
  g_signal_connect(t->icon_, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer d) -> gboolean {
                     auto* self = static_cast<GtkTray*>(d);
                     if (!self->options_.on_icon) return FALSE;
                     if (e->type == GDK_2BUTTON_PRESS)
                       self->options_.on_icon(TrayIconEvent::DoubleClick);
                     else if (e->type == GDK_BUTTON_PRESS)
                       self->options_.on_icon(e->button == 1 ? TrayIconEvent::LeftDown
                                                             : TrayIconEvent::RightDown);
                     if (e->button == 1 && self->options_.menu_on_left_click)
                       gtk_menu_popup(GTK_MENU(self->menu_->widget()), nullptr, nullptr,
                                      gtk_status_icon_position_menu, self->icon_, e->button,
                                      e->time);
                     // Handled for the left button (no "activate"); the right one goes on to
                     // open the menu.
                     return e->button == 1;
                   }),
                   t.get());
  g_signal_connect(
      t->icon_, "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer d) -> gboolean {
        auto* self = static_cast<GtkTray*>(d);
        if (self->options_.on_icon && (e->button == 1 || e->button == 3))
          self->options_.on_icon(e->button == 1 ? TrayIconEvent::LeftUp : TrayIconEvent::RightUp);
        return FALSE;
      }),
      t.get());
  gtk_status_icon_set_visible(t->icon_, TRUE);
  return t;
}

GtkTray::~GtkTray() {
  // The menu outlives this icon when it is shared: a popup placed at the icon goes with it.
  if (menu_) gtk_menu_popdown(GTK_MENU(menu_->widget()));
  if (icon_) {
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
}

std::expected<void, std::string> GtkTray::set_tooltip(std::string_view text) {
  gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
  return {};
}

bool GtkTray::registered() const { return icon_ && gtk_status_icon_get_visible(icon_); }

}  // namespace app

G_GNUC_END_IGNORE_DEPRECATIONS
