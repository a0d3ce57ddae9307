// The one application state, shared by every command.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/state_file.h"
#include "app/updater.h"
#include "create/draft.h"
#include "effects/fx_config.h"
#include "effects/fx_tracker.h"
#include "platform/tray.h"
#include "ql/api_client.h"
#include "ql/runtime.h"
#include "ql/tryon_cache.h"

namespace ql {
class SessionStore;
}

namespace app {

// The tray icon; its menu items are reached through it by id (show, fx, restore, quit).
struct TrayHandles {
  std::unique_ptr<Tray> icon;
};

struct AppState {
  ql::ApiClient api;
  std::shared_ptr<ql::SessionStore> session;
  std::filesystem::path data_dir;
  std::string version;                       // full version text, for app_info
  std::optional<std::string> selftest_mode;  // none when self-test is off

  // Effects fields; each has a reference count of its own for the pointer thread.
  std::shared_ptr<std::atomic<bool>> fx_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> fx_suppressed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> fx_pointer_events =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex fx_config_mu;
  std::optional<FxConfig> fx_config;  // the last configuration received
  ql::FairMutex fx_lock;              // held by fx_configure for its whole run
  FxTracker fx_tracker;               // the pointer thread and where it reads the pointer

  std::mutex applied_mu;
  std::optional<Applied> applied;

  // Serialises cursor_apply, cursor_restore and cursor_set_scale for their whole run, in the
  // order the commands asked for it.
  ql::FairMutex cursor_lock;

  // Rendered try-on frames by (image address, px); bounded by bytes, never cleared.
  ql::TryonCache tryon_cache;

  std::mutex overlay_report_mu;
  std::optional<nlohmann::json> overlay_report;

  // The creation studio: the one draft, the pending cover, the last synced content.
  std::mutex draft_mu;
  Draft draft;
  std::mutex cover_mu;
  std::optional<DraftCover> cover;
  std::mutex synced_mu;  // only ever taken while draft_mu is held
  std::optional<SyncedHash> synced;
  // Raised by every pack scan, draft_cancel_pack and draft_new before they wait for the draft
  // lock; a running scan whose number is no longer the last one ends itself.
  std::atomic<std::uint64_t> scan_ticket{0};

  // The update the last successful check offered; held only to replace or take it.
  std::mutex pending_update_mu;
  std::optional<PendingUpdate> pending_update;

  std::mutex tray_mu;
  std::optional<TrayHandles> tray;  // none until built, and for good when building fails
  std::string tray_error;           // why building it failed, under tray_mu

  bool selftest = false;
  std::atomic<bool> close_to_tray{true};

  std::optional<Applied> applied_copy() {
    std::lock_guard lock(applied_mu);
    return applied;
  }
};

}  // namespace app
