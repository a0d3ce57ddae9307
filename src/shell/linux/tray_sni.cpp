#include "shell/linux/tray_sni.h"

#include <gio/gio.h>

#include <system_error>

#include "shell/linux/desktop_shell.h"

// GtkStatusIcon is deprecated in GTK 3 but is its only XEmbed tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace app {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "lumetto-tray";
constexpr const char* kGenericIcon = "input-mouse";

GQuark owner_quark() {
  static const GQuark q = g_quark_from_static_string("lumetto-tray-owner");
  return q;
}

StatusNotifierTray* owner_of(AppIndicator* indicator) {
  return static_cast<StatusNotifierTray*>(g_object_get_qdata(G_OBJECT(indicator), owner_quark()));
}

// The library's own stand-in for a missing watcher is a GtkStatusIcon whose left click opens
// the menu and which has no tooltip; this subclass of the indicator puts the XEmbed tray there.
GtkStatusIcon* indicator_fallback(AppIndicator* indicator) {
  StatusNotifierTray* self = owner_of(indicator);
  return self ? self->fall_back() : nullptr;
}

void indicator_unfallback(AppIndicator* indicator, GtkStatusIcon*) {
  if (StatusNotifierTray* self = owner_of(indicator)) self->unfall_back();
}

GType indicator_type() {
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(APP_INDICATOR_TYPE, &parent);
    return g_type_register_static_simple(
        APP_INDICATOR_TYPE, "LumettoTrayIndicator", parent.class_size,
        [](gpointer klass, gpointer) {
          auto* c = APP_INDICATOR_CLASS(klass);
          c->fallback = indicator_fallback;
          c->unfallback = indicator_unfallback;
        },
        parent.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}

// The icon as a file the host can read: <dir>/lumetto-tray.png, written whole or not at all.
bool write_icon(const std::filesystem::path& dir, const std::vector<std::uint8_t>& png) {
  if (dir.empty() || png.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  const std::string file = (dir / (std::string(kIconName) + ".png")).string();
  return g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                             static_cast<gssize>(png.size()), nullptr);
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<std::string> missing_status_notifier_watcher() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return "no session bus (" + error_text(error) + ")";
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) return "no StatusNotifier watcher on the session bus (" + error_text(error) + ")";
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return std::string("no StatusNotifier watcher on the session bus");
  return std::nullopt;
}

std::expected<std::unique_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::create(
    const TrayOptions& options, const std::filesystem::path& icon_dir) {
  const auto no_watcher = missing_status_notifier_watcher();
  if (no_watcher) {
    if (auto no_host = missing_xembed_host()) return std::unexpected(*no_watcher + "; " + *no_host);
  }
  std::unique_ptr<StatusNotifierTray> t(new StatusNotifierTray());
  t->options_ = options;
  t->title_ = options.tooltip;
  t->menu_ = std::make_shared<TrayMenu>(options.menu, options.on_menu);

  const bool own_icon = write_icon(icon_dir, options.icon_png);
  t->indicator_ = APP_INDICATOR(g_object_new(indicator_type(), "id", options.id.c_str(), "category",
                                             "ApplicationStatus", "icon-name",
                                             own_icon ? kIconName : kGenericIcon, "icon-theme-path",
                                             own_icon ? icon_dir.c_str() : nullptr, nullptr));
  // Nothing of the library calls back before the loop turns, so the owner is known in time.
  g_object_set_qdata(G_OBJECT(t->indicator_), owner_quark(), t.get());
  g_signal_connect(t->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer d) {
                     auto* self = static_cast<StatusNotifierTray*>(d);
                     self->connected_ = connected;
                     // Registered: the item shows, so the XEmbed icon goes (the library asks
                     // only for the icon it knows of, and one built at start it may not).
                     if (connected) self->unfall_back();
                   }),
                   t.get());
  app_indicator_set_title(t->indicator_, options.tooltip.c_str());
  app_indicator_set_menu(t->indicator_, GTK_MENU(t->menu_->widget()));
  // The library passes on only a secondary activation (a middle click on most hosts; a left
  // click opens the menu there) and only as a menu item's: the first item, opening the window.
  for (const auto& e : options.menu) {
    if (e.kind == TrayMenuEntry::Kind::Separator) continue;
    app_indicator_set_secondary_activate_target(t->indicator_, t->menu_->item(e.id));
    break;
  }
  app_indicator_set_status(t->indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // Without a watcher the XEmbed icon shows at once, as it did before there was an item.
  if (no_watcher && !t->fall_back())
    return std::unexpected(missing_xembed_host().value_or("the tray icon cannot be built"));
  return t;
}

StatusNotifierTray::~StatusNotifierTray() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_set_qdata(G_OBJECT(indicator_), owner_quark(), nullptr);
    g_object_unref(indicator_);
  }
}

GtkStatusIcon* StatusNotifierTray::fall_back() {
  if (!fallback_) {
    auto made = GtkTray::create(options_, menu_);
    // Neither host: nothing shows until a watcher or a restart brings one.
    if (!made) return nullptr;
    fallback_ = std::move(*made);
    gtk_status_icon_set_title(fallback_->status_icon(), title_.c_str());
  }
  return fallback_->status_icon();
}

void StatusNotifierTray::unfall_back() { fallback_.reset(); }

std::expected<void, std::string> StatusNotifierTray::set_tooltip(std::string_view text) {
  options_.tooltip = std::string(text);
  app_indicator_set_title(indicator_, options_.tooltip.c_str());
  if (fallback_) {
    fallback_->set_tooltip(text);
    // The library gives the title to the icon it stands in with; the icon keeps its own.
    gtk_status_icon_set_title(fallback_->status_icon(), title_.c_str());
  }
  return {};
}

bool StatusNotifierTray::registered() const {
  return fallback_ ? fallback_->registered() : connected_;
}

std::expected<std::unique_ptr<Tray>, std::string> DesktopShell::create_tray(
    const TrayOptions& options) {
  return on_main([&]() -> std::expected<std::unique_ptr<Tray>, std::string> {
    auto t = StatusNotifierTray::create(options, tray_icon_dir_);
    if (!t) return std::unexpected(t.error());
    return std::unique_ptr<Tray>(std::move(*t));
  });
}

}  // namespace app

G_GNUC_END_IGNORE_DEPRECATIONS
