// The try-on decoder (GIF, PNG, JPEG, WebP, TIFF from the network) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ql/tryon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Smaller caps than the defaults keep each run quick; the checks are the same.
  ql::ImageLimits limits;
  limits.max_side = 2048;
  limits.max_pixels = 1u << 20;
  limits.max_gif_side = 1024;
  limits.max_gif_pixels = 1u << 18;
  limits.max_gif_frames = 64;
  const auto result = ql::decode_image_frames(std::span(data, size), limits);
  if (result) {
    // What leaves the decoder is bounded and consistent.
    if (result->frames.empty() || result->frames.size() > ql::kMaxTryonFrames) __builtin_trap();
    for (const auto& f : result->frames) {
      if (f.width == 0 || f.height == 0) __builtin_trap();
      if (f.pixels.size() != std::size_t{f.width} * f.height * 4) __builtin_trap();
    }
  }
  return 0;
}
