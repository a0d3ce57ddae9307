// The XEmbed tray: a GtkStatusIcon, which an XEmbed tray host (the system tray of older
// panels, or `trayer`) shows, with the tray menu opened by a right click, a tooltip, and a left
// click reported as a click. tray_sni.h chooses between it and the StatusNotifier item.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "shell/linux/tray_menu.h"

namespace app {

// Every window's icon (and the tray's) from the configured PNG.
void set_default_window_icon(const std::vector<std::uint8_t>& png);

// Why an XEmbed icon cannot be shown on this display (no tray host owns the system-tray
// selection), or nothing when one can.
std::optional<std::string> missing_xembed_host();

class GtkTray final : public MenuTray {
 public:
  // Fails when the display has no tray host. Without a menu it builds one from the options.
  static std::expected<std::unique_ptr<GtkTray>, std::string> create(
      const TrayOptions& options, std::shared_ptr<TrayMenu> menu = nullptr);
  ~GtkTray() override;

  std::expected<void, std::string> set_tooltip(std::string_view text) override;
  bool registered() const override;

  GtkStatusIcon* status_icon() const { return icon_; }
  GtkWidget* menu() const { return menu_->widget(); }
  GtkWidget* item(std::string_view id) const { return menu_->item(id); }

 private:
  GtkTray() = default;

  TrayOptions options_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace app
