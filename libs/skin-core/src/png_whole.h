// The whole-buffer PNG decoder that decode_image_limited tries first, and the libpng decoder
// (png.cpp) that answers for every other file and every error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin::detail {

// 8-bit samples of any colour type, not interlaced: the image data is inflated in one call
// (libdeflate) and unfiltered in place. None whenever the file is anything else or anything
// about it is unusual (a bad checksum, an odd chunk, too little or too much data), so that
// libpng then gives its own answer: both paths give the same pixels and the same errors.
std::optional<Frame> decode_png_whole(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                      std::uint64_t max_memory);

// libpng, row by row (png.cpp): every PNG. The signature is checked by the caller.
ImportResult<Frame> decode_png_rows(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                    std::uint64_t max_memory);

}  // namespace skin::detail
