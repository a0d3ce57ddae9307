/*
 * Binds command names to the functions that answer them, with run mode and area, in one constant
 * table from which routers are filled. The bodies are held as plain function pointers, so the
 * table itself runs nothing and needs no set-up before use. Registration walks the rows in order
 * and hands each to the router, either all of them or those of one area. A new command therefore
 * needs one row here and no change to the functions below.
 */
#include "shell/command_table.h"

#include <iterator>

#include "app/selftest.h"
#include "app/setup.h"
#include "app/tray.h"
#include "app/update_commands.h"
#include "commands/api_commands.h"
#include "commands/cursor_apply.h"
#include "commands/cursor_commands.h"
#include "commands/tryon_commands.h"
#include "create/draft_commands.h"
#include "create/open_upload.h"
#include "create/pack_scan.h"
#include "create/skin_upload.h"
#include "effects/fx_overlay.h"
#include "wechat/wechat_window.h"

namespace app {

namespace {

using enum Mode;

// clang-format off
constexpr CommandRow kCommands[] = {
    {"app_info",           Sync,  app_info,           Area::App},
    {"app_set_edit_labels", Sync, app_set_edit_labels, Area::App},

    {"api_request",        Async, api_request,        Area::Api},
    {"api_upload",         Async, api_upload,         Area::Api},
    {"session_get",        Sync,  session_get,        Area::Api},
    {"session_set",        Sync,  session_set,        Area::Api},
    {"session_clear",      Sync,  session_clear,      Area::Api},
    {"wechat_qr_start",    Async, wechat_qr_start,    Area::Api},
    {"wechat_qr_poll",     Async, wechat_qr_poll,     Area::Api},
    {"wechat_window_open", Async, wechat_window_open, Area::Api},

    {"cursor_status",      Async, cursor_status,      Area::Cursor},
    {"cursor_restore",     Async, cursor_restore,     Area::Cursor},
    {"cursor_set_scale",   Async, cursor_set_scale,   Area::Cursor},
    {"cursor_apply",       Async, cursor_apply,       Area::Cursor},
    {"tryon_load",         Async, tryon_load,         Area::Cursor},
    {"tryon_palette",      Async, tryon_palette,      Area::Cursor},

    {"fx_configure",       Async, fx_configure,       Area::Fx},
    {"fx_current",         Sync,  fx_current,         Area::Fx},
    {"fx_suppress",        Sync,  fx_suppress,        Area::Fx},

    {"draft_view",         Async, draft_view,         Area::Studio},
    {"draft_new",          Async, draft_new,          Area::Studio},
    {"draft_import",       Async, draft_import,       Area::Studio},
    {"draft_copy_state",   Async, draft_copy_state,   Area::Studio},
    {"draft_remove_state", Async, draft_remove_state, Area::Studio},
    {"draft_set_hotspot",  Async, draft_set_hotspot,  Area::Studio},
    {"draft_set_frame_ms", Async, draft_set_frame_ms, Area::Studio},
    {"draft_set_meta",     Async, draft_set_meta,     Area::Studio},
    {"draft_tryon",        Async, draft_tryon,        Area::Studio},
    {"draft_set_cover",    Sync,  draft_set_cover,    Area::Studio},
    {"draft_scan_pack",    Async, draft_scan_pack,    Area::Studio},
    {"draft_apply_pack",   Async, draft_apply_pack,   Area::Studio},
    {"draft_cancel_pack",  Async, draft_cancel_pack,  Area::Studio},
    {"draft_upload",       Async, draft_upload,       Area::Studio},
    {"draft_open_upload",  Async, draft_open_upload,  Area::Studio},

    {"app_set_close_to_tray",    Sync,  app_set_close_to_tray,    Area::Tray},
    {"tray_sync",                Sync,  tray_sync,                Area::Tray},
    {"tray_state",               Sync,  tray_state,               Area::Tray},
    {"update_check",             Async, update_check,             Area::Update},
    {"update_install",           Async, update_install,           Area::Update},
    {"update_restart",           Sync,  update_restart,           Area::Update},
    {"selftest_log",             Sync,  selftest_log,             Area::Selftest},
    {"selftest_report",          Sync,  selftest_report,          Area::Selftest},
    {"selftest_sleep",           Async, selftest_sleep,           Area::Selftest},
    {"selftest_show_main",       Sync,  selftest_show_main,       Area::Selftest},
    {"selftest_snapshot",        Sync,  selftest_snapshot,        Area::Selftest},
    {"selftest_native",          Sync,  selftest_native,          Area::Selftest},
    {"selftest_overlay",         Sync,  selftest_overlay,         Area::Selftest},
    {"selftest_overlay_probe",   Async, selftest_overlay_probe,   Area::Selftest},
    {"selftest_cover_file",      Sync,  selftest_cover_file,      Area::Selftest},
    {"selftest_pack_file",       Sync,  selftest_pack_file,       Area::Selftest},
    {"selftest_pack_name",       Sync,  selftest_pack_name,       Area::Selftest},
    {"selftest_wechat_redirect", Sync,  selftest_wechat_redirect, Area::Selftest},
};
// clang-format on

}  // namespace

// The span points at the constant array, which lasts as long as the program, and the names are
// views of string literals. A caller may keep either without copying.
std::span<const CommandRow> command_table() { return kCommands; }

// Adds to whatever the router already holds, so calls for different areas can be combined on one
// router. Area::Fx, for example, adds fx_configure, fx_current and fx_suppress and nothing else.
// Unlike register_all_commands it does not call apply_api_test_overrides, so a test that depends
// on those overrides has to call it itself.
void register_commands(Router& router, Area area) {
  // The filter compares the area column only; the grouping of rows by blank lines has no effect,
  // and a row with the wrong area would land in another area's router.
  for (const auto& c : kCommands)
    if (c.area == area) router.add(std::string(c.name), c.mode, c.body);
}

// The overrides are applied before the first row is added, so no command can be reached through
// this router ahead of them.
void register_all_commands(Router& router) {
  apply_api_test_overrides();
  // There is no area filter here, so the self-test rows are registered too. Being in the router
  // does not mean that a window may call a command: ipc::decide settles that for each window.
  for (const auto& c : kCommands) router.add(std::string(c.name), c.mode, c.body);
}

}  // namespace app
