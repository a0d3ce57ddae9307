// The normalisation of decoded cursors into states, and the default hotspots.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"
#include "skin/roles.h"

namespace skin {

// A pixel is opaque when its alpha is above this.
inline constexpr std::uint8_t kOpaqueAlphaAbove = 70;

// What every decoder hands to normalize_state.
struct DecodedCursor {
  std::vector<Frame> frames;                 // display order, any sizes
  std::optional<Hotspot> hotspot;            // in the first frame's coordinates as decoded
  std::uint32_t frame_ms = kDefaultFrameMs;  // not yet clamped

  bool operator==(const DecodedCursor&) const = default;
};

struct NormalizedFrames {
  std::vector<Frame> frames;  // square, one side
  std::optional<Hotspot> hotspot;
};

// x, y inside the frame.
bool is_opaque(const Frame& frame, std::uint32_t x, std::uint32_t y);

// Failures are Message "no frames" or "empty image".
ImportResult<NormalizedFrames> normalize_frames(std::vector<Frame> frames,
                                                std::optional<Hotspot> hotspot);

// The default hotspot of a role (or of no role) on a normalised frame. Not the try-on's
// find_hotspot (ql-core), which follows the catalogue's four placement rules on its canvas.
Hotspot default_hotspot(const Frame& frame, std::optional<CursorRole> role);

// Failures are ImportErrors (import.emptyImage or those of validate_state).
ImportResult<StateData> normalize_state(DecodedCursor decoded, std::optional<CursorRole> role);

}  // namespace skin
