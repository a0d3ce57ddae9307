// GIF frames as they show on the logical screen, for readers outside the importers (the
// try-on renderer). The composition (placement, transparency, disposal) is the importers' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "skin/model.h"

namespace skin {

struct GifLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::size_t max_bytes = 0;  // composer allocations: three logical screens of RGBA
};

struct GifScreenFrame {
  Frame frame;                 // the whole logical screen once this frame is drawn
  std::uint32_t delay_cs = 0;  // stored delay, hundredths of a second
};

// Composes the frames in order, handing each to `sink`, stopping after `max_frames`; answers
// the number of frames. Without a sink the frames are only counted (their data is skipped).
// Failures are the decoder's text.
std::expected<std::size_t, std::string> compose_gif_frames(
    std::span<const std::uint8_t> data, const GifLimits& limits, std::size_t max_frames,
    const std::function<void(GifScreenFrame)>& sink);

}  // namespace skin
