// GIF frames as they show on the logical screen, for readers outside the importers (the
// try-on renderer). The composition (placement, transparency, disposal) is the importers' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// Reads at most `max_frames` frames without decoding them, asks `pick` which of the n read
// to hand out (rising indices below n; none is fine), then composes those, decompressing only
// them and the earlier frames they build on, and hands each to `sink`. Answers the stored
// delay of every frame read. Failures are the decoder's text.
std::expected<std::vector<std::uint32_t>, std::string> compose_gif_frames(
    std::span<const std::uint8_t> data, const GifLimits& limits, std::size_t max_frames,
    const std::function<std::vector<std::size_t>(std::size_t)>& pick,
    const std::function<void(GifScreenFrame)>& sink);

}  // namespace skin
