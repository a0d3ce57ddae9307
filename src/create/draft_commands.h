// The draft's own commands: its view, a new draft, and the edits of states and metadata.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace app {

struct CommandContext;
class Reply;

Reply draft_view(CommandContext& ctx);
Reply draft_new(CommandContext& ctx);
Reply draft_import(CommandContext& ctx);
Reply draft_copy_state(CommandContext& ctx);
Reply draft_remove_state(CommandContext& ctx);
Reply draft_set_hotspot(CommandContext& ctx);
Reply draft_set_frame_ms(CommandContext& ctx);
Reply draft_set_meta(CommandContext& ctx);
Reply draft_tryon(CommandContext& ctx);
Reply draft_set_cover(CommandContext& ctx);

// Covers bigger than this are refused.
inline constexpr std::size_t kMaxCoverBytes = 31'457'280;

}  // namespace app
