// Resampling of RGBA frames: the resizer behind normalisation and the try-on sizes.
#pragma once

#include <cstdint>

#include "skin/model.h"

namespace skin {

// Exact copy, whole-multiple replication, premultiplied Lanczos-3 when shrinking, else
// premultiplied Catmull-Rom. width and height at least 1.
// The try-on renderer in ql-core has a resampler of its own on purpose: catalogue images are
// drawn as the platform's thumbnails are (straight alpha, cubic both ways), drafts as here.
Frame resize_rgba(const Frame& frame, std::uint32_t width, std::uint32_t height);

// The filtered resize of a virtual sw x sh canvas whose top-left corner is `frame` and the
// rest transparent, without building the canvas (Lanczos-3 when shrinking both sides).
Frame resize_canvas(const Frame& frame, std::uint32_t sw, std::uint32_t sh, std::uint32_t width,
                    std::uint32_t height);

// Top-left aligned on a transparent d x d canvas, cropped right and bottom.
Frame pad_to_square(const Frame& frame, std::uint32_t d);

// The frame, or a smaller copy whose larger side is 256.
Frame limit_frame_256(Frame frame);

}  // namespace skin
