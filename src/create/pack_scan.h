// Scanning a cursor pack into the draft's pending pack, and turning the user's picks into
// states.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "create/draft.h"
#include "ql/app_error.h"
#include "ql/json.h"
#include "skin/pack.h"

namespace app {

struct AppState;
struct CommandContext;
class Reply;

// The inputs of a scan from the raw body and its "x-ext" (any ASCII case): one pack.zip or
// pack.cape, or the entries of a file bundle; they borrow from `body`.
skin::ImportResult<std::vector<skin::PackInput>> pack_inputs(std::span<const std::uint8_t> body,
                                                             std::string ext);

// The job of draft_scan_pack, under the draft lock: the scan becomes the pending pack and
// its JSON answer is built. `stop` is asked between files and frames; true ends the scan
// with Other "the pack scan was cancelled", the pending pack left as it was.
std::expected<ql::Record, ql::AppError> scan_pack_bytes(Draft& draft,
                                                        std::span<const std::uint8_t> body,
                                                        const std::string& ext,
                                                        const std::function<bool()>& stop = {});

// Ends the pack scan that is running or waiting for the draft lock, if any.
void cancel_running_scan(AppState& core);

// The 64 x 64 preview data URL of each decoded file (none for a failed one).
skin::ImportResult<std::vector<std::optional<std::string>>> preview_pack_files(
    const skin::PackScan& scan);

// The job of draft_apply_pack, under the draft lock.
std::expected<DraftView, ql::AppError> apply_pending_pack(Draft& draft,
                                                          std::span<const skin::PackPick> picks,
                                                          bool merge);

Reply draft_scan_pack(CommandContext& ctx);
Reply draft_apply_pack(CommandContext& ctx);
Reply draft_cancel_pack(CommandContext& ctx);

}  // namespace app
