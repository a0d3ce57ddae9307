// The still and animated image decoders behind decode_cursor_file.
#pragma once

#include <cstdint>
#include <span>

#include "skin/decode.h"
#include "skin/import_error.h"
#include "skin/normalize.h"

namespace skin {

// One still frame capped at 256 a side; Message "image: {error}" on failure.
ImportResult<DecodedCursor> decode_png_file(std::span<const std::uint8_t> data,
                                            DecodeBudget& budget);

// The frames kept by the cut to 24, composed on the screen and capped at 256 a side; Message
// "image: {error}" or "GIF has no frames" on failure, or the budget's refusal.
ImportResult<DecodedCursor> decode_gif_file(std::span<const std::uint8_t> data,
                                            DecodeBudget& budget);

}  // namespace skin
