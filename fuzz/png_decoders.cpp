// The whole-buffer PNG decoder against libpng on arbitrary bytes: whatever the first takes,
// libpng must take too, with the same pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "../libs/skin-core/src/png_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto whole = skin::detail::decode_png_whole(bytes, 2048, 16 * 1024 * 1024);
  if (!whole) return 0;
  const auto rows = skin::detail::decode_png_rows(bytes, 2048, 16 * 1024 * 1024);
  if (!rows || rows->width != whole->width || rows->height != whole->height ||
      rows->pixels != whole->pixels) {
    __builtin_trap();
  }
  return 0;
}
