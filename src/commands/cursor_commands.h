#pragma once

namespace app {
class Router;
// cursor_status, cursor_restore, cursor_set_scale (and, once built, cursor_apply).
void register_cursor_commands(Router& router);
}  // namespace app
