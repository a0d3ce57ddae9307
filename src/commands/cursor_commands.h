// Cursor status, restore and size; applying is in cursor_apply.h, try-on in tryon_commands.h.
#pragma once

namespace app {

struct CommandContext;
class Reply;

Reply cursor_status(CommandContext& ctx);
Reply cursor_restore(CommandContext& ctx);
Reply cursor_set_scale(CommandContext& ctx);

}  // namespace app
