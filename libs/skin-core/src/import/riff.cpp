/*
 * Steps through a run of RIFF chunks and hands each one to a callback as a view into the caller's
 * bytes, copying only the four-byte id. A declared size is checked against the bytes left before
 * the view is made.
 */
#include "import/riff.h"

#include <algorithm>

namespace skin::riff {

std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> data, std::size_t offset) {
  // Testing the offset first keeps the unsigned subtraction from wrapping.
  if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
  const std::uint8_t* p = data.data() + offset;
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::expected<void, WalkError> walk(std::span<const std::uint8_t> region,
                                    const std::function<bool(const Chunk&)>& visit) {
  std::size_t pos = 0;
  while (region.size() - pos >= 8) {
    Chunk chunk;
    std::copy_n(region.data() + pos, 4, reinterpret_cast<std::uint8_t*>(chunk.id.data()));
    const std::uint32_t size = *read_u32(region, pos + 4);
    const std::size_t start = pos + 8;
    if (size > region.size() - start) return std::unexpected(WalkError::kChunkSize);
    chunk.data = region.subspan(start, size);
    if (!visit(chunk)) return {};
    // The pad byte after odd data may fall past the region's end; the walk then ends.
    const std::size_t next = start + size + (size & 1u);
    // With size 5 at pos 0, next is 14. Stopping here keeps pos inside the region, so the loop's
    // subtraction cannot wrap.
    if (next >= region.size()) break;
    pos = next;
  }
  return {};
}

}  // namespace skin::riff
