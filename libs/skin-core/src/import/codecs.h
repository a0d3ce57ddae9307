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

// A GIF read once without decoding any frame: the screen its frames are composed on (the
// logical screen, grown to hold frames that reach past it), each frame's stored delay in
// hundredths of a second, the frames to hand out and what composing them costs.
struct GifPlan {
  struct Step {
    bool decode = false;  // decompressed and drawn: handed out, or built on by one that is
    bool clear = false;   // not drawn, but its "restore to background" is still needed
  };
  Size screen;
  std::vector<std::uint32_t> delays_cs;  // every frame read
  std::vector<std::size_t> picked;       // rising
  std::vector<Step> steps;               // one per frame read
  std::uint64_t work = 0;                // pixels decompressed plus screens handed out
};

// Which of n frames to hand out, as rising indices below n.
using GifPicker = std::function<std::vector<std::size_t>(std::size_t n)>;

// Reads at most `max_frames` frames, checking the limits (a screen over them fails at once;
// three screens of RGBA must fit max_bytes). No frame is an empty plan, not a failure.
std::expected<GifPlan, std::string> plan_gif(std::span<const std::uint8_t> data,
                                             const Limits& limits, std::size_t max_frames,
                                             const GifPicker& pick);

// Composes the plan: each frame it decodes is decompressed once, and each picked frame is lent
// to the sink (frame index, the whole screen), which copies what it keeps. `stop` is asked
// before every frame; true ends the composition with a failure.
using GifSink = std::function<void(std::size_t index, const Frame& screen)>;
std::expected<void, std::string> compose_gif(std::span<const std::uint8_t> data,
                                             const GifPlan& plan, const GifSink& sink,
                                             const std::function<bool()>& stop = {});

}  // namespace skin::codec
