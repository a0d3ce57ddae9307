// The tray on Linux: a GtkStatusIcon, which an XEmbed tray host (the system tray of the
// desktop, or `trayer`) shows, with a GtkMenu opened by a right click. StatusNotifier
// (libayatana-appindicator) would need no XEmbed host, but it has no tooltip and no left-click
// activation, both of which the tray must have.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace app {

// Every window's icon (and the tray's) from the configured PNG.
void set_default_window_icon(const std::vector<std::uint8_t>& png);

class GtkTray final : public Tray {
 public:
  // Fails when the display has no tray host.
  static std::expected<std::unique_ptr<GtkTray>, std::string> create(const TrayOptions& options);
  ~GtkTray() override;

  std::expected<void, std::string> set_text(std::string_view item_id,
                                            std::string_view text) override;
  std::expected<void, std::string> set_checked(std::string_view item_id, bool checked) override;
  std::expected<void, std::string> set_enabled(std::string_view item_id, bool enabled) override;
  std::expected<void, std::string> set_tooltip(std::string_view text) override;
  bool registered() const override;

  GtkStatusIcon* status_icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }
  GtkWidget* item(std::string_view id) const;

 private:
  GtkTray() = default;
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  TrayOptions options_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  std::map<GtkWidget*, gulong> handlers_;
  std::map<GtkWidget*, bool> checked_;  // the check marks as last set from code
};

}  // namespace app
