// The one place where every area's commands are registered with the router.
#pragma once

namespace app {

class Router;

// Called once at start, before the event loop runs. Each area adds its commands here through
// its own register_xxx_commands(Router&).
void register_all_commands(Router& router);

}  // namespace app
