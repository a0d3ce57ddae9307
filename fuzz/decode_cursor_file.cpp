// Cursor file decoders on arbitrary bytes; the first byte picks the format.
#include <cstddef>
#include <cstdint>
#include <span>

#include "skin/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kExts[] = {"png", "gif", "cur", "ico", "ani"};
  const char* ext = kExts[data[0] % 5];
  const auto result = skin::decode_cursor_file(std::span(data + 1, size - 1), ext);
  if (result) {
    // What leaves a decoder is bounded and consistent.
    if (result->frames.empty() || result->frames.size() > skin::kMaxDecodedFrames) __builtin_trap();
    for (const auto& f : result->frames) {
      if (f.pixels.size() != std::size_t{f.width} * f.height * 4) __builtin_trap();
    }
  }
  return 0;
}
