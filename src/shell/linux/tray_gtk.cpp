#include "shell/linux/tray_gtk.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "shell/linux/desktop_shell.h"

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

std::expected<std::unique_ptr<GtkTray>, std::string> GtkTray::create(const TrayOptions& options) {
  if (auto missing = find_tray_host()) return std::unexpected(*missing);
  std::unique_ptr<GtkTray> t(new GtkTray());
  t->options_ = options;

  t->menu_ = gtk_menu_new();
  g_object_ref_sink(t->menu_);
  for (const auto& e : options.menu) {
    GtkWidget* w = nullptr;
    switch (e.kind) {
      case TrayMenuEntry::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Check:
        w = gtk_check_menu_item_new_with_label(e.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.checked);
        t->checked_[w] = e.checked;
        break;
      case TrayMenuEntry::Kind::Item:
        w = gtk_menu_item_new_with_label(e.text.c_str());
        break;
    }
    if (!e.id.empty()) {
      gtk_widget_set_sensitive(w, e.enabled);
      g_object_set_data_full(G_OBJECT(w), "tray-id", g_strdup(e.id.c_str()), g_free);
      t->handlers_[w] =
          g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_item_activate), t.get());
      t->items_[e.id] = w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(t->menu_), w);
  }
  gtk_widget_show_all(t->menu_);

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
                     gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr,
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
                       gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr,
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
  if (icon_) {
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void GtkTray::on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  GtkWidget* w = GTK_WIDGET(item);
  // A check item has already flipped its mark; the mark follows only set_checked, so it is
  // put back (with this handler blocked, as setting it emits "activate" again).
  if (auto c = self->checked_.find(w); c != self->checked_.end()) {
    g_signal_handler_block(w, self->handlers_[w]);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), c->second);
    g_signal_handler_unblock(w, self->handlers_[w]);
  }
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tray-id"));
  if (id && self->options_.on_menu) self->options_.on_menu(id);
}

GtkWidget* GtkTray::item(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

std::expected<void, std::string> GtkTray::set_text(std::string_view id, std::string_view text) {
  GtkWidget* w = item(id);
  if (!w) return std::unexpected("no tray item `" + std::string(id) + "`");
  gtk_menu_item_set_label(GTK_MENU_ITEM(w), std::string(text).c_str());
  return {};
}

std::expected<void, std::string> GtkTray::set_checked(std::string_view id, bool on) {
  GtkWidget* w = item(id);
  if (!w || !GTK_IS_CHECK_MENU_ITEM(w))
    return std::unexpected("no tray check item `" + std::string(id) + "`");
  checked_[w] = on;
  // Setting the mark emits "activate", which must not count as the user's choice.
  g_signal_handler_block(w, handlers_[w]);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on);
  g_signal_handler_unblock(w, handlers_[w]);
  return {};
}

std::expected<void, std::string> GtkTray::set_enabled(std::string_view id, bool on) {
  GtkWidget* w = item(id);
  if (!w) return std::unexpected("no tray item `" + std::string(id) + "`");
  gtk_widget_set_sensitive(w, on);
  return {};
}

std::expected<void, std::string> GtkTray::set_tooltip(std::string_view text) {
  gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
  return {};
}

bool GtkTray::registered() const { return icon_ && gtk_status_icon_get_visible(icon_); }

std::expected<std::unique_ptr<Tray>, std::string> DesktopShell::create_tray(
    const TrayOptions& options) {
  return on_main([&]() -> std::expected<std::unique_ptr<Tray>, std::string> {
    auto t = GtkTray::create(options);
    if (!t) return std::unexpected(t.error());
    return std::unique_ptr<Tray>(std::move(*t));
  });
}

}  // namespace app

G_GNUC_END_IGNORE_DEPRECATIONS
