// tryon_load and tryon_palette: catalogue cursor images rendered for the try-on view, with a
// cache in AppState, and the three colours of a skin.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ql/app_error.h"
#include "ql/tryon.h"

namespace app {

struct AppState;
struct CommandContext;
class Reply;

// A plain GET of an http:// or https:// address (no signature, no clock update). Other "bad
// image url" for any other address; Network with the client's text, or "image 404 Not Found"
// for a status outside 200..299.
std::expected<std::vector<std::uint8_t>, ql::AppError> fetch_bytes(AppState& core,
                                                                   const std::string& url);

// One state: from the cache, or downloaded at px, rendered and stored. None on any failure.
std::optional<ql::TryonFrames> load_try_on_item(AppState& core, const ql::TryonRequest& request,
                                                std::uint32_t px);

Reply tryon_load(CommandContext& ctx);
Reply tryon_palette(CommandContext& ctx);

}  // namespace app
