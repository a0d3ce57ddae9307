// The commands of the platform client: web API pass-through, uploads, the session and
// WeChat sign-in.
#pragma once

namespace app {

class Router;

void register_platform_commands(Router& router);

}  // namespace app
