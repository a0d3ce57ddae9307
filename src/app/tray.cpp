/*
 * Builds the tray icon and its menu, and turns menu picks, icon clicks and window closes into
 * calls on the shell. The menu handler carries out show and quit itself, while restore and fx are
 * passed to the page as events; the page sends texts and item states back through tray_sync. The
 * tray handle and the reason for its absence live in AppState under tray_mu. Closing `main` hides
 * it when close_to_tray is on and a tray exists; otherwise the close takes the same quit path as
 * the menu.
 */
#include "app/tray.h"

#include <cstdio>
#include <mutex>

#include "app/app_state.h"
#include "app/router.h"
#include "effects/fx_overlay.h"

namespace app {

std::vector<TrayMenuEntry> builtin_tray_menu() {
  using K = TrayMenuEntry::Kind;
  // The ids must match those tested in on_tray_menu_event and addressed in tray_sync. The texts
  // stand until a sync replaces them.
  return {
      {K::Item, "show", "打开Lumetto", true, false},
      {K::Separator, "", "", true, false},
      {K::Check, "fx", "鼠标动效", true, false},
      {K::Item, "restore", "还原默认光标", false, false},
      {K::Separator, "", "", true, false},
      {K::Item, "quit", "退出", true, false},
  };
}

void create_app_tray(Shell& shell, Router& router, AppState& state,
                     std::vector<std::uint8_t> icon_png) {
  TrayOptions options;
  options.id = "main";
  options.tooltip = "Lumetto";
  options.menu = builtin_tray_menu();
  options.menu_on_left_click = false;
  options.icon_png = std::move(icon_png);
  // Both callbacks keep references, so the shell and the router must outlive the tray.
  options.on_menu = [&shell, &router](std::string_view id) {
    on_tray_menu_event(shell, router, id);
  };
  options.on_icon = [&shell](TrayIconEvent e) { on_tray_icon_event(shell, e); };
  auto tray = shell.create_tray(options);
  if (!tray) {
    std::fprintf(stderr, "tray unavailable: %s\n", tray.error().c_str());
    std::fflush(stderr);
    // With no tray icon there is nothing to bring a hidden window back, so closing must end the
    // program.
    state.close_to_tray = false;
    std::lock_guard lock(state.tray_mu);
    state.tray_error = tray.error();
    return;
  }
  // Locked only now, so tray_mu is not held while the shell builds the tray.
  std::lock_guard lock(state.tray_mu);
  state.tray = TrayHandles{std::move(*tray)};
}

void show_main_window(Shell& shell) {
  if (!shell.window_exists("main")) return;
  shell.unminimize_window("main");
  shell.show_window("main");
  shell.focus_window("main");
}

namespace {

void quit(Shell& shell, Router& router) {
  stop_fx_overlay_if_managed(shell, router);
  shell.exit(0);
}

}  // namespace

void on_tray_menu_event(Shell& shell, Router& router, std::string_view id) {
  // Emission failures are of no consequence here.
  if (id == "show") {
    show_main_window(shell);
  } else if (id == "quit") {
    quit(shell, router);
  } else if (id == "restore") {
    shell.emit_to("main", "tray:restore", "null");
  } else if (id == "fx") {
    // The page toggles its setting and answers with tray_sync, which sets the check mark.
    shell.emit_to("main", "tray:fx", "null");
  }
}

void on_tray_icon_event(Shell& shell, TrayIconEvent event) {
  if (event == TrayIconEvent::LeftUp) show_main_window(shell);
}

bool tray_present(AppState& state) {
  std::lock_guard lock(state.tray_mu);
  return state.tray.has_value();
}

bool on_window_event(Shell& shell, Router& router, std::string_view label, WindowEvent event) {
  if (label != "main" || event != WindowEvent::CloseRequested) return false;
  if (auto state = router.state()) {
    // app_set_close_to_tray can turn the setting on again after a failed build, so the tray itself
    // is checked too. tray_present has released tray_mu by the time the window is hidden.
    if (state->close_to_tray.load() && tray_present(*state)) {
      shell.hide_window("main");
      return true;
    }
  }
  // Also reached when the router has no state to ask.
  quit(shell, router);
  return false;
}

namespace {

struct TraySync {
  std::string show, fx, restore, quit, tooltip;
  bool fx_enabled = false, can_restore = false;
};

std::expected<TraySync, std::string> parse_tray_sync(const nlohmann::json& v) {
  TraySync s;
  const auto text = [&](const char* key, std::string& out) {
    return read_text_member(v, key, out);
  };
  // The return type is spelled out because the returns differ in type (a string, or nullopt) and
  // could not be deduced.
  const auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end()) return std::string("missing field `") + key + "`";
    if (!it->is_boolean())
      return "invalid type: " + describe_json(*it) + ", expected a boolean for `" + key + "`";
    out = it->get<bool>();
    return std::nullopt;
  };
  // All seven members are read before the loop starts, and the first error in this order is the
  // one reported: with both flags missing, the answer names `fxEnabled`.
  for (auto err : {text("show", s.show), text("fx", s.fx), text("restore", s.restore),
                   text("quit", s.quit), text("tooltip", s.tooltip),
                   flag("fxEnabled", s.fx_enabled), flag("canRestore", s.can_restore)})
    if (err) return std::unexpected(*err);
  return s;
}

}  // namespace

Reply tray_sync(CommandContext& ctx) {
  APP_ARG(sync, ctx.args.record<TraySync>("sync", parse_tray_sync));
  AppState& state = *ctx.core;
  std::lock_guard lock(state.tray_mu);
  // Having no tray is not an error here, so the page may sync without asking tray_state first.
  if (!state.tray) return Reply::null();
  Tray& tray = *state.tray->icon;
  // Each change stands alone: one that fails does not stop the rest.
  tray.set_text("show", sync.show);
  tray.set_text("fx", sync.fx);
  tray.set_checked("fx", sync.fx_enabled);
  tray.set_text("restore", sync.restore);
  tray.set_enabled("restore", sync.can_restore);
  tray.set_text("quit", sync.quit);
  tray.set_tooltip(sync.tooltip);
  return Reply::null();
}

Reply tray_state(CommandContext& ctx) {
  AppState& state = *ctx.core;
  ql::Record r = ql::Record::object();
  // One lock covers both reads, so `present` and `reason` describe the same moment.
  std::lock_guard lock(state.tray_mu);
  r["present"] = state.tray.has_value();
  r["reason"] = state.tray ? ql::Record(nullptr) : ql::Record(state.tray_error);
  return Reply::record(r);
}

Reply app_set_close_to_tray(CommandContext& ctx) {
  APP_ARG(enabled, ctx.args.boolean("enabled"));
  ctx.core->close_to_tray = enabled;
  return Reply::null();
}

}  // namespace app
