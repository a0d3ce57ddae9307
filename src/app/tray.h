// The tray icon and menu, closing window `main` to the tray, and the window-event handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "platform/tray.h"

namespace app {

struct AppState;
class Router;

// The menu as built at start: show, separator, fx (check), restore (disabled), separator, quit.
std::vector<TrayMenuEntry> builtin_tray_menu();

// Set-up's tray step. On failure writes "tray unavailable: " and the reason to standard error,
// turns close_to_tray off and leaves the tray none.
void create_app_tray(Shell& shell, Router& router, AppState& state,
                     std::vector<std::uint8_t> icon_png);

void on_tray_menu_event(Shell& shell, Router& router, std::string_view item_id);
void on_tray_icon_event(Shell& shell, TrayIconEvent event);

// Un-minimises, shows and focuses window `main`; each step may fail on its own.
void show_main_window(Shell& shell);

bool tray_present(AppState& state);

// The shell's window-event handler: a close request of `main` hides it while closing to the
// tray, else stops the effects overlay and ends the program with 0. Answers true when the
// window is to be kept.
bool on_window_event(Shell& shell, Router& router, std::string_view label, WindowEvent event);

struct CommandContext;
class Reply;
Reply tray_sync(CommandContext& ctx);
Reply app_set_close_to_tray(CommandContext& ctx);
// {present, reason}: whether the tray was built, and else why not (the settings page shows it
// instead of offering to close to a tray that does not exist).
Reply tray_state(CommandContext& ctx);

}  // namespace app
