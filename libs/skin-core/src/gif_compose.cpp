/*
 * Adapts the codec's GIF decoder to the public types, moving each frame into a GifScreenFrame; an
 * empty sink becomes nullptr, since calling an empty std::function would throw.
 */
#include "import/codecs.h"
#include "skin/gif.h"

namespace skin {

std::expected<std::size_t, std::string> compose_gif_frames(
    std::span<const std::uint8_t> data, const GifLimits& limits, std::size_t max_frames,
    const std::function<void(GifScreenFrame)>& sink) {
  const codec::Limits l{limits.max_width, limits.max_height, limits.max_bytes};
  if (!sink) return codec::decode_gif(data, l, max_frames, nullptr);
  return codec::decode_gif(data, l, max_frames, [&](codec::GifFrame f) {
    sink(GifScreenFrame{std::move(f.frame), f.delay_cs});
  });
}

}  // namespace skin
