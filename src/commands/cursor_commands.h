#pragma once

namespace app {
class Router;
// cursor_status, cursor_restore, cursor_set_scale, cursor_apply, tryon_load, tryon_palette.
void register_cursor_commands(Router& router);
}  // namespace app
