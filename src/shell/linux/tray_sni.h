// The StatusNotifier tray: the item of KDE Plasma, of GNOME with its AppIndicator extension, of
// Xfce, Budgie, Cinnamon and of the bars of tiling desktops, through libayatana-appindicator,
// which exports the tray menu over D-Bus (dbusmenu) and follows the StatusNotifier watcher on
// the session bus. Where there is no watcher, or while it is gone, the XEmbed icon of
// tray_gtk.h stands in with the same menu, and it goes again when a watcher comes.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/tray.h"
#include "shell/linux/tray_gtk.h"
#include "shell/linux/tray_menu.h"

namespace app {

// Why no StatusNotifier host can show an item now (no watcher on the session bus, or no session
// bus), or nothing when one can.
std::optional<std::string> missing_status_notifier_watcher();

class StatusNotifierTray final : public MenuTray {
 public:
  // Fails when there is neither a StatusNotifier watcher on the session bus nor an XEmbed tray
  // host on the display. An item names its icon, so the icon is written as
  // icon_dir/lumetto-tray.png (icon_dir empty, or no icon: the generic icon by name).
  static std::expected<std::unique_ptr<StatusNotifierTray>, std::string> create(
      const TrayOptions& options, const std::filesystem::path& icon_dir);
  ~StatusNotifierTray() override;

  // The item has no tooltip of its own in this library: hosts show its title on hover.
  std::expected<void, std::string> set_tooltip(std::string_view text) override;
  // Registered with a watcher, or the XEmbed icon stands in and is shown.
  bool registered() const override;

  AppIndicator* indicator() const { return indicator_; }
  // The XEmbed icon while it stands in for the item, else null.
  GtkTray* fallback() const { return fallback_.get(); }
  bool connected() const { return connected_; }

  // Called by the indicator when the watcher goes or comes (on the main thread).
  GtkStatusIcon* fall_back();
  void unfall_back();

 private:
  StatusNotifierTray() = default;

  TrayOptions options_;  // its tooltip kept current, for an XEmbed icon built later
  std::string title_;    // the XEmbed icon's own title: the tooltip it was built with
  AppIndicator* indicator_ = nullptr;
  std::unique_ptr<GtkTray> fallback_;
  bool connected_ = false;
};

}  // namespace app
