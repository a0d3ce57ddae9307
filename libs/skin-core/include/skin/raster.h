// Raster operations on RGBA frames and the normalisation of decoded cursors into states.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// One state's try-on animation.
struct TryonFrames {
  std::string key;
  std::vector<std::string> frames;  // PNG data URLs
  std::uint32_t delay = 0;
  std::array<float, 2> hot{0.0f, 0.0f};

  bool operator==(const TryonFrames&) const = default;
};

// x, y inside the frame.
bool is_opaque(const Frame& frame, std::uint32_t x, std::uint32_t y);

// Exact copy, whole-multiple replication, premultiplied Lanczos-3 when shrinking, else
// premultiplied Catmull-Rom. width and height at least 1.
Frame resize_rgba(const Frame& frame, std::uint32_t width, std::uint32_t height);

// Top-left aligned on a transparent d x d canvas, cropped right and bottom.
Frame pad_to_square(const Frame& frame, std::uint32_t d);

// The frame, or a smaller copy whose larger side is 256.
Frame limit_frame_256(Frame frame);

// Failures are Message "no frames" or "empty image".
ImportResult<NormalizedFrames> normalize_frames(std::vector<Frame> frames,
                                                std::optional<Hotspot> hotspot);

// The default hotspot of a role (or of no role) on a normalised frame.
Hotspot default_hotspot(const Frame& frame, std::optional<CursorRole> role);

// Failures are ImportErrors (import.emptyImage or those of validate_state).
ImportResult<StateData> normalize_state(DecodedCursor decoded, std::optional<CursorRole> role);

// 8-bit RGBA PNG, fast deflate, adaptive filters. Failure: Message "image: {error}".
ImportResult<std::vector<std::uint8_t>> encode_png(const Frame& frame);

// PNG of frame n of the state named by key; none when any step fails.
std::optional<std::vector<std::uint8_t>> frame_png(const StateMap& states, std::string_view key,
                                                   std::size_t n);

// resize to px x px, encode_png, "data:image/png;base64,..." .
ImportResult<std::string> frame_data_url(const Frame& frame, std::uint32_t px);

// One TryonFrames per state in role order, or the first failure.
ImportResult<std::vector<TryonFrames>> state_frames_at_size(const StateMap& states,
                                                            std::uint32_t px);

}  // namespace skin
