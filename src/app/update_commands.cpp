/*
 * Carries an update from check to install through AppState's pending_update, which is guarded by
 * pending_update_mu. A check stores what it found, and an install takes it out, downloads it while
 * reporting progress to the windows, and exits once the installer has started. An install
 * therefore needs a successful check before it. The lock is held just for the exchange, not during
 * network work.
 */
#include "app/update_commands.h"

#include <atomic>

#include "app/app_state.h"
#include "app/router.h"
#include "app/tray.h"
#include "app/updater.h"
#include "config/app_config.h"
#include "effects/fx_overlay.h"
#include "platform/installer.h"
#include "platform/shell.h"

namespace app {

namespace {

ql::AppError update_error(const std::string& text) {
  return ql::AppError::network("update: " + text);
}

}  // namespace

Reply update_check(CommandContext& ctx) {
  AppState& state = *ctx.core;
  const UpdaterSettings settings = updater_settings(config::build_context().updater);
  if (!state.api.client) return update_error("the HTTP client is not ready");
  auto found =
      check_for_update(*state.api.client, settings, state.version, platform::update_target());
  if (!found) return update_error(found.error());  // the pending update stays as it was
  std::optional<ql::Record> info;
  // Built before the move below takes the contents away.
  if (*found) info = update_info_json(**found);
  {
    std::lock_guard lock(state.pending_update_mu);
    // A check that finds nothing newer stores none, which withdraws an earlier offer.
    state.pending_update = std::move(*found);
  }
  return info ? Reply::record(*info) : Reply::null();
}

Reply update_install(CommandContext& ctx) {
  AppState& state = *ctx.core;
  std::optional<PendingUpdate> update;
  {
    std::lock_guard lock(state.pending_update_mu);
    // Swapping under the lock empties the slot, so two installs cannot take the same update. After
    // a failed install a new check is needed.
    update.swap(state.pending_update);
  }
  if (!update) return ql::AppError::other("no pending update");
  if (!state.api.client) return update_error("the HTTP client is not ready");

  std::atomic<std::uint64_t> downloaded{0};
  Shell& shell = ctx.shell;
  auto done = download_and_install(
      *state.api.client, *update,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        // fetch_add answers the count before this chunk, so the length is added again: 1000 bytes
        // so far and a chunk of 500 report 1500.
        const std::uint64_t now = downloaded.fetch_add(length) + length;
        ql::Record p = ql::Record::object();
        p["downloaded"] = now;
        p["total"] = total ? ql::Record(*total) : ql::Record(nullptr);
        shell.emit_all("update:progress", ql::dump_compact(p));
      },
      platform::start_installer);
  if (!done) return update_error(done.error());
  // The installer runs on its own now; this program makes way for it.
  shell.exit(0);
  return Reply::null();
}

Reply update_restart(CommandContext& ctx) {
  stop_fx_overlay(ctx.shell, *ctx.core->fx_running);
  ctx.shell.restart();
  return Reply::null();
}

}  // namespace app
