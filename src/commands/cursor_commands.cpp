/*
 * Reports, resets and resizes the user's cursors. The two commands that change something hold
 * cursor_lock, which cursor_apply also takes, run the work through wait_blocking, and answer with
 * a freshly read status; the plain status command takes no lock.
 */
#include "commands/cursor_commands.h"

#include <exception>

#include "app/app_state.h"
#include "app/router.h"
#include "commands/cursor_apply.h"
#include "commands/cursor_registry.h"
#include "commands/tryon_commands.h"
#include "ql/runtime.h"

namespace app {

Reply cursor_status(CommandContext& ctx) {
  return Reply::json_text(read_cursor_status(CursorPlatform::process(), *ctx.core));
}

Reply cursor_restore(CommandContext& ctx) {
  std::lock_guard lock(ctx.core->cursor_lock);
  auto p = CursorPlatform::process();
  auto r = ql::wait_blocking([p] { return restore_default_cursors(p); });
  if (!r) return r.error();
  // Cleared only after the restore succeeded, so a failed one keeps the record.
  save_state(*ctx.core, std::nullopt);
  return Reply::json_text(read_cursor_status(p, *ctx.core));
}

Reply cursor_set_scale(CommandContext& ctx) {
  APP_ARG(scale, ctx.args.f32("scale"));
  std::lock_guard lock(ctx.core->cursor_lock);
  auto p = CursorPlatform::process();
  auto r = ql::wait_blocking([p, scale] { return set_cursor_size(p, scale); });
  if (!r) return r.error();
  return Reply::json_text(read_cursor_status(p, *ctx.core));
}

}  // namespace app
