// PNG files and PNG data inside other formats. The pixel work is decode_image_limited's.
#include "skin/png.h"

#include <algorithm>
#include <cstring>

#include "import/codecs.h"
#include "import/formats.h"
#include "skin/normalize.h"
#include "skin/resize.h"

namespace skin::codec {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> data) {
  return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, 8) == 0;
}

std::optional<Size> png_size(std::span<const std::uint8_t> data) {
  // Signature, then the IHDR chunk: length, "IHDR", width, height.
  if (data.size() < 24 || !has_png_signature(data) || std::memcmp(data.data() + 12, "IHDR", 4)) {
    return std::nullopt;
  }
  Size s{be32(data.data() + 16), be32(data.data() + 20)};
  if (s.width == 0 || s.height == 0 || s.width > 0x7fffffffu || s.height > 0x7fffffffu) {
    return std::nullopt;
  }
  return s;
}

}  // namespace skin::codec

namespace skin {

ImportResult<DecodedCursor> decode_png_file(std::span<const std::uint8_t> data,
                                            DecodeBudget& budget) {
  // The header tells the work; the frame kept is capped at 256 a side.
  if (const auto size = codec::png_size(data)) {
    const std::uint32_t larger = std::max(size->width, size->height);
    const std::uint64_t side = std::min<std::uint32_t>(larger, kMaxSide);
    const std::uint64_t px = std::uint64_t{size->width} * size->height;
    const std::uint64_t shrink = larger > kMaxSide ? px * kResampleWork : 0;
    if (!budget.spend(px + shrink, side * side * 4)) return std::unexpected(budget.refusal());
  }
  auto frame = decode_image_limited(data, 2048, 134'217'728);
  if (!frame) return std::unexpected(std::move(frame.error()));
  DecodedCursor out;
  out.frames.push_back(limit_frame_256(std::move(*frame)));
  out.frame_ms = kDefaultFrameMs;
  return out;
}

}  // namespace skin
