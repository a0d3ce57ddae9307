// The desktop's pointer on X11, following the cursor values of the registry stand-in.
//
// When Control Panel\Cursors names cursor files, an Xcursor theme is made from them and put
// in force: running clients change at once (XFixes, the root window), new ones find it in the
// X resources, the desktop's own setting and ~/.icons/default. Before the first change every
// previous value is recorded in a file; when the values name no file any more (the default
// scheme), those values are put back and the generated theme is removed. Each step leaves a
// whole state behind, so a process killed at any point is put right by the next sync.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/registry.h"

namespace app::platform {

struct PointerPaths {
  std::filesystem::path home;         // $HOME
  std::filesystem::path icons;        // $XDG_DATA_HOME/icons: the generated theme
  std::filesystem::path home_icons;   // ~/.icons: where every libXcursor looks
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME (KDE's kcminputrc)
  std::filesystem::path record;       // the previous values
  static PointerPaths from_environment();
};

class DesktopPointer {
 public:
  explicit DesktopPointer(PointerPaths paths) : paths_(std::move(paths)) {}

  // Makes the desktop show what the cursor values name. `size` stands for CursorBaseSize
  // (the size call, before the registry holds it). The error says why nothing (or, for the
  // desktop's own settings, not everything) changed; a line is logged too.
  std::error_code sync(Registry& registry, std::optional<std::uint32_t> size = std::nullopt);

  // At start-up: X resources do not outlive a login, and a killed process may have left a
  // change half made. Syncs when a skin is applied or a record of previous values is left.
  std::error_code resume(Registry& registry, bool skin_applied);

  // Told of the theme and size in force after each change; set before the first sync.
  void set_theme_listener(CursorThemeListener listener) { listener_ = std::move(listener); }

  const PointerPaths& paths() const { return paths_; }

 private:
  PointerPaths paths_;
  CursorThemeListener listener_;
};

}  // namespace app::platform
