// The notification-area icon and its menu, behind one small interface. The desktop shell
// builds it (GtkStatusIcon on an XEmbed tray host here, Shell_NotifyIcon on Windows).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;  // empty for separators
  std::string text;
  bool enabled = true;
  bool checked = false;
};

enum class TrayIconEvent {
  LeftUp,  // the left button released over the icon: a click
  LeftDown,
  RightDown,
  RightUp,
  DoubleClick,
  Enter,
  Move,
  Leave,
};

struct TrayOptions {
  std::string id;  // "main"
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;  // in display order
  bool menu_on_left_click = false;
  std::vector<std::uint8_t> icon_png;  // empty: the platform's generic icon
  // Both called on the main thread.
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(TrayIconEvent event)> on_icon;
};

// A built tray icon. Every call happens on the main thread; each answers the error text when
// the change could not be made.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::expected<void, std::string> set_text(std::string_view item_id,
                                                    std::string_view text) = 0;
  // Sets the check mark without reporting it as a menu choice.
  virtual std::expected<void, std::string> set_checked(std::string_view item_id, bool checked) = 0;
  virtual std::expected<void, std::string> set_enabled(std::string_view item_id, bool enabled) = 0;
  virtual std::expected<void, std::string> set_tooltip(std::string_view text) = 0;
  // The shell still holds a live icon under this tray's id.
  virtual bool registered() const = 0;
};

}  // namespace app
