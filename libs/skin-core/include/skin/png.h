// PNG encoding of frames and the size- and memory-limited PNG decoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin {

inline constexpr std::uint64_t kImageDecoderMemoryLimit = 67'108'864;  // 64 MiB

// 8-bit RGBA PNG, fast deflate, adaptive filters. Failure: Message "image: {error}".
ImportResult<std::vector<std::uint8_t>> encode_png(const Frame& frame);

// Decodes PNG bytes to RGBA8, refusing a side above max_side and decoder memory above
// max_memory. Failure: Message "image: {error}".
ImportResult<Frame> decode_image_limited(std::span<const std::uint8_t> bytes,
                                         std::uint32_t max_side,
                                         std::uint64_t max_memory = kImageDecoderMemoryLimit);

}  // namespace skin
