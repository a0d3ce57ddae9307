#include "app/command_table.h"

#include "app/router.h"
#include "app/setup.h"

namespace app {

void register_all_commands(Router& router) { register_app_commands(router); }

}  // namespace app
