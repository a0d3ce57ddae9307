// The effects overlay: the click-through window over the monitor under the pointer, its start
// and stop, and the effects commands.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/router.h"
#include "effects/fx_config.h"
#include "platform/pointer.h"
#include "platform/shell.h"
#include "ql/app_error.h"

namespace app {

struct AppState;

// The overlay window as it is built; with a monitor it covers that monitor in logical pixels.
WindowOptions fx_overlay_window_options(const std::optional<MonitorRect>& monitor);

// The monitor under the pointer, else the first one; none when the list is empty.
std::optional<MonitorRect> choose_fx_monitor(const std::vector<MonitorRect>& monitors,
                                             const std::optional<PointerPosition>& pointer);

// Clears the running flag (the tracker ends after its pass) and destroys the overlay window
// when it exists.
void stop_fx_overlay(Shell& shell, std::atomic<bool>& running);
// stop_fx_overlay once the application state is registered with the router; else nothing.
void stop_fx_overlay_if_managed(Shell& shell, const Router& router);

// fx_configure's error on a screen without a compositing manager.
inline constexpr std::string_view kFxNeedsCompositor = "effects need a compositing desktop";

// Stores the configuration, then starts, updates or stops the overlay. Answers the error of
// building the window, or kFxNeedsCompositor when the screen cannot show a transparent one.
std::optional<ql::AppError> configure_effects(Shell& shell, AppState& core, const FxConfig& config);

// Follows the screen's compositing manager: when it ends, the overlay goes before it turns
// black; on each change window `main` hears `fx:composited` (true or false) and pushes its
// configuration again, which shows the effects once a compositor runs.
void follow_compositing(Shell& shell, Router& router);

// The effects commands.
Reply fx_configure(CommandContext& ctx);
Reply fx_current(CommandContext& ctx);
Reply fx_suppress(CommandContext& ctx);

}  // namespace app
