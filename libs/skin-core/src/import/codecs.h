// Image codecs shared by the cursor decoders and the cape reader. Error texts are the
// codec's own; callers put them behind their prefix ("image: ", "cursor image: ").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skin/model.h"

namespace skin::codec {

struct Limits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::size_t max_bytes = 0;  // decoder allocations, the RGBA output included
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from the IHDR, without decoding; none when the header is unreadable.
std::optional<Size> png_size(std::span<const std::uint8_t> data);

bool has_png_signature(std::span<const std::uint8_t> data);

// The frames of a GIF composed in order on the full logical screen, stopping after
// `max_frames`; both answer the number of frames. Without a sink the frames are only counted,
// not decoded. Frames are composed one at a time, so memory stays at three logical screens.
//
// compose_gif lends the screen to the sink, which copies what it keeps; decode_gif hands
// each frame over as a copy of its own. Delays are in hundredths of a second.
using GifSink = std::function<void(const Frame& screen, std::uint32_t delay_cs)>;
std::expected<std::size_t, std::string> compose_gif(std::span<const std::uint8_t> data,
                                                    const Limits& limits, std::size_t max_frames,
                                                    const GifSink& sink);

struct GifFrame {
  Frame frame;
  std::uint32_t delay_cs = 0;
};
std::expected<std::size_t, std::string> decode_gif(std::span<const std::uint8_t> data,
                                                   const Limits& limits, std::size_t max_frames,
                                                   const std::function<void(GifFrame)>& sink);

}  // namespace skin::codec
