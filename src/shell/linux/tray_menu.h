// The tray's GtkMenu, which both tray backends show: the XEmbed icon pops it up on a right
// click, the StatusNotifier item exports it over D-Bus (dbusmenu). One menu keeps the texts,
// enabled states and the check mark the same whichever of them shows it.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"

namespace app {

class TrayMenu {
 public:
  // on_menu gets the id of an item the user chose (not of a change made from code).
  TrayMenu(const std::vector<TrayMenuEntry>& entries,
           std::function<void(std::string_view item_id)> on_menu);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  GtkWidget* widget() const { return menu_; }
  GtkWidget* item(std::string_view id) const;

  std::expected<void, std::string> set_text(std::string_view item_id, std::string_view text);
  // Sets the check mark without reporting it as a menu choice.
  std::expected<void, std::string> set_checked(std::string_view item_id, bool checked);
  std::expected<void, std::string> set_enabled(std::string_view item_id, bool enabled);

 private:
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  std::function<void(std::string_view)> on_menu_;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  std::map<GtkWidget*, gulong> handlers_;
  std::map<GtkWidget*, bool> checked_;  // the check marks as last set from code
};

// A tray that shows a TrayMenu: changes to its items are the menu's.
class MenuTray : public Tray {
 public:
  std::expected<void, std::string> set_text(std::string_view item_id,
                                            std::string_view text) override {
    return menu_->set_text(item_id, text);
  }
  std::expected<void, std::string> set_checked(std::string_view item_id, bool checked) override {
    return menu_->set_checked(item_id, checked);
  }
  std::expected<void, std::string> set_enabled(std::string_view item_id, bool enabled) override {
    return menu_->set_enabled(item_id, enabled);
  }

 protected:
  std::shared_ptr<TrayMenu> menu_;
};

}  // namespace app
