// update_check, update_install (with update:progress) and update_restart.
#pragma once

namespace app {

struct CommandContext;
class Reply;

Reply update_check(CommandContext& ctx);
Reply update_install(CommandContext& ctx);
Reply update_restart(CommandContext& ctx);

}  // namespace app
