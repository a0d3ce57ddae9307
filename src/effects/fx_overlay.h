// The effects overlay: the click-through window over the monitor under the pointer, its start
// and stop, and the effects commands.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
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

// Stores the configuration, then starts, updates or stops the overlay. Answers the error of
// building the window.
std::optional<ql::AppError> configure_effects(Shell& shell, AppState& core, const FxConfig& config);

// The effects commands.
Reply fx_configure(CommandContext& ctx);
Reply fx_current(CommandContext& ctx);
Reply fx_suppress(CommandContext& ctx);

}  // namespace app
