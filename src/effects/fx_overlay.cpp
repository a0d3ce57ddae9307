#include "effects/fx_overlay.h"

#include <cmath>

#include "app/app_state.h"
#include "app/router.h"
#include "effects/fx_tracker.h"

namespace app {

namespace {

int logical(double physical, double scale) {
  const double v = physical / scale;
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

}  // namespace

WindowOptions fx_overlay_window_options(const std::optional<MonitorRect>& monitor) {
  WindowOptions w;
  w.label = kFxOverlayLabel;
  w.url = "overlay.html";
  w.title = "Lumetto · 动效";
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.focus = false;
  w.skip_taskbar = true;
  w.click_through = true;
  w.center = false;
  if (monitor) {
    w.x = logical(monitor->x, monitor->scale);
    w.y = logical(monitor->y, monitor->scale);
    w.width = std::max(1, logical(monitor->width, monitor->scale));
    w.height = std::max(1, logical(monitor->height, monitor->scale));
  }
  return w;
}

std::optional<MonitorRect> choose_fx_monitor(const std::vector<MonitorRect>& monitors,
                                             const std::optional<PointerPosition>& pointer) {
  if (monitors.empty()) return std::nullopt;
  if (pointer)
    if (const MonitorRect* m = monitor_at(monitors, *pointer)) return *m;
  return monitors.front();
}

void stop_fx_overlay(Shell& shell, std::atomic<bool>& running) {
  running.store(false);
  if (shell.window_exists(kFxOverlayLabel)) shell.destroy_window(kFxOverlayLabel);
}

void stop_fx_overlay_if_managed(Shell& shell, const Router& router) {
  if (auto core = router.state()) stop_fx_overlay(shell, *core->fx_running);
}

namespace {

// Builds the overlay over the monitor under the pointer and places it there exactly.
std::expected<void, std::string> open_fx_overlay(Shell& shell, AppState& core) {
  std::vector<MonitorRect> monitors;
  std::optional<PointerPosition> pointer;
  if (auto input = core.fx_tracker.open_input()) {
    monitors = (*input)->monitor_rects().value_or(std::vector<MonitorRect>());
    pointer = (*input)->cursor_pos();
  }
  const auto monitor = choose_fx_monitor(monitors, pointer);
  if (auto built = shell.create_window(fx_overlay_window_options(monitor)); !built) return built;
  // Click-through is part of the window's description here: the shell sets it as it builds it.
  if (monitor) place_fx_overlay(shell, *monitor);
  return {};
}

}  // namespace

std::optional<ql::AppError> configure_effects(Shell& shell, AppState& core,
                                              const FxConfig& config) {
  std::lock_guard lock(core.fx_lock);
  {
    std::lock_guard stored(core.fx_config_mu);
    core.fx_config = config;
  }
  if (!fx_wants_overlay(config)) {
    stop_fx_overlay(shell, *core.fx_running);
    return std::nullopt;
  }
  // A transparent window is opaque black without a compositing manager: no overlay then. The
  // configuration stays stored, and a compositor that starts later brings it up.
  if (!shell.screen_composited()) {
    stop_fx_overlay(shell, *core.fx_running);
    return ql::AppError::other(std::string(kFxNeedsCompositor));
  }
  if (!shell.window_exists(kFxOverlayLabel))
    if (auto opened = open_fx_overlay(shell, core); !opened)
      return ql::AppError::other("overlay window: " + opened.error());
  if (!core.fx_running->exchange(true)) {
    TrackerLinks links{core.fx_running, core.fx_suppressed, core.fx_pointer_events};
    // A tracker that could not start leaves the flag clear, so the next configuration tries
    // again instead of counting on a thread that never ran.
    if (!core.fx_tracker.start(shell, std::move(links))) core.fx_running->store(false);
  }
  shell.emit_to(kFxOverlayLabel, "fx:config", fx_settings_json(config));
  return std::nullopt;
}

void follow_compositing(Shell& shell, Router& router) {
  shell.set_composited_handler([&shell, &router](bool composited) {
    if (!composited) stop_fx_overlay_if_managed(shell, router);
    shell.emit_to("main", "fx:composited", composited ? "true" : "false");
  });
}

Reply fx_configure(CommandContext& ctx) {
  APP_ARG(raw, ctx.args.any("config"));
  auto config = decode_fx_config(raw);
  if (!config) return Reply::text_error(ctx.args.invalid("config", config.error()));
  if (auto err = configure_effects(ctx.shell, *ctx.core, *config)) return *err;
  return Reply::null();
}

Reply fx_current(CommandContext& ctx) {
  std::optional<FxConfig> config;
  {
    std::lock_guard lock(ctx.core->fx_config_mu);
    config = ctx.core->fx_config;
  }
  return config ? Reply::json_text(fx_settings_json(*config)) : Reply::null();
}

Reply fx_suppress(CommandContext& ctx) {
  APP_ARG(on, ctx.args.boolean("on"));
  ctx.core->fx_suppressed->store(on);
  return Reply::null();
}

}  // namespace app
