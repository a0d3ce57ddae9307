#include "app/command_table.h"

#include "app/router.h"
#include "app/setup.h"
#include "commands/cursor_commands.h"
#include "commands/platform_commands.h"

namespace app {

// Every command of the program, registered once at start.
void register_all_commands(Router& router) {
  register_app_commands(router);
  register_platform_commands(router);
  register_cursor_commands(router);
}

}  // namespace app
