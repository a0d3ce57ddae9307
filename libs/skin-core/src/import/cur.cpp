// Windows .cur and .ico files: the directory, the choice of entry and the decoding of a
// PNG or device-independent bitmap entry with its AND mask.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "import/codecs.h"
#include "skin/decode.h"
#include "skin/png.h"

namespace skin {
namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::uint16_t kMaxEntries = 64;
constexpr std::uint32_t kMaxEntrySide = 1024;
constexpr std::size_t kEntryDecodeBytes = 134'217'728;

constexpr std::string_view kNotValid = "not a valid .cur / .ico file";

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::int32_t le32s(const std::uint8_t* p) { return static_cast<std::int32_t>(le32(p)); }

struct DirEntry {
  std::uint32_t width = 0;  // the real size when the data's header tells it
  std::uint32_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::uint32_t depth = 0;  // bits per pixel, from the data's header; 0 when unreadable
  std::span<const std::uint8_t> data;
};

// Bits per pixel of a PNG (from its IHDR) or bitmap entry.
std::uint32_t entry_depth(std::span<const std::uint8_t> d) {
  if (codec::has_png_signature(d)) {
    if (d.size() < 26) return 0;
    const std::uint32_t bits = d[24];
    switch (d[25]) {
      case 0:  // grey
      case 3:  // palette
        return bits;
      case 2:
        return bits * 3;
      case 4:
        return bits * 2;
      case 6:
        return bits * 4;
      default:
        return 0;
    }
  }
  return d.size() >= 16 ? le16(d.data() + 14) : 0;
}

ImportFailure fail(std::string text) { return ImportFailure::Message(std::move(text)); }

// The size a bitmap entry's header gives: its width, and half its height (the colour image
// sits on top of the AND mask).
std::optional<codec::Size> bitmap_size(std::span<const std::uint8_t> d) {
  if (d.size() < 40 || le32(d.data()) < 40) return std::nullopt;
  const std::int32_t w = le32s(d.data() + 4);
  const std::int64_t h = std::abs(static_cast<std::int64_t>(le32s(d.data() + 8))) / 2;
  if (w <= 0 || h <= 0 || h > 0x7fffffff) return std::nullopt;
  return codec::Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// One colour channel of a 16- or 32-bit pixel: where its bits are and how many there are.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m >> shift);
  }

  // The 8-bit value of the bits of `v` under the mask.
  std::uint8_t operator()(std::uint32_t v) const {
    if (mask == 0) return 0;
    const std::uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(x >> (bits - 8));
    // Widen by repeating the bit pattern, so the largest value maps to 255.
    std::uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
      out = (out << bits) | x;
      filled += bits;
    }
    return static_cast<std::uint8_t>(out >> (filled - 8));
  }
};

// Where a bitmap's pixels are and how they are stored.
struct BitmapLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint16_t bpp = 0;
  bool bitfields = false;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::vector<std::array<std::uint8_t, 3>> palette;
  const std::uint8_t* colour = nullptr;
  std::size_t stride = 0;
  const std::uint8_t* mask = nullptr;  // null when the AND mask is left out
  std::size_t mask_stride = 0;

  // The row of the image that stored row `row` is.
  std::uint32_t image_row(std::uint32_t row) const { return top_down ? row : height - 1 - row; }
};

// Whether a 32-bit bitmap's alpha channel holds anything but zeros. Windows draws a bitmap
// with real alpha by its alpha alone; without (an alpha channel of zeros, as older editors
// write) it is opaque and drawn through its AND mask.
bool has_real_alpha(const BitmapLayout& b) {
  if (b.bpp != 32 || (b.bitfields && b.masks[3] == 0)) return false;
  const Channel alpha(b.masks[3]);
  for (std::uint32_t row = 0; row < b.height; ++row) {
    const std::uint8_t* p = b.colour + b.stride * row;
    for (std::uint32_t x = 0; x < b.width; ++x, p += 4) {
      if (b.bitfields ? alpha(le32(p)) != 0 : p[3] != 0) return true;
    }
  }
  return false;
}

// One stored row into RGBA; `opaque` gives every pixel alpha 255 (any stored alpha unused).
void decode_row(const BitmapLayout& b, const std::uint8_t* src, std::uint8_t* dst, bool opaque) {
  const std::uint32_t w = b.width;
  switch (b.bpp) {
    case 1:
    case 2:
    case 4:
    case 8: {
      const unsigned bpp = b.bpp;
      const unsigned low = (1u << bpp) - 1;
      for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
        const std::size_t bit = std::size_t{x} * bpp;
        const unsigned shift = 8 - bpp - (bit % 8);
        const auto& c = b.palette[(src[bit / 8] >> shift) & low];
        dst[0] = c[0];
        dst[1] = c[1];
        dst[2] = c[2];
        dst[3] = 255;
      }
      return;
    }
    case 24:
      for (std::uint32_t x = 0; x < w; ++x, dst += 4, src += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
      }
      return;
    default:
      break;
  }
  if (b.bpp == 32 && !b.bitfields) {
    for (std::uint32_t x = 0; x < w; ++x, dst += 4, src += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = opaque ? 255 : src[3];
    }
    return;
  }
  const Channel r(b.masks[0]), g(b.masks[1]), bl(b.masks[2]), a(b.masks[3]);
  const bool alpha = b.masks[3] != 0 && !opaque;
  for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
    const std::uint32_t v =
        b.bpp == 16 ? le16(src + std::size_t{x} * 2) : le32(src + std::size_t{x} * 4);
    dst[0] = r(v);
    dst[1] = g(v);
    dst[2] = bl(v);
    dst[3] = alpha ? a(v) : 255;
  }
}

// The AND mask of one row over its decoded pixels. AND 0 draws the colour; AND 1 XORs it
// onto the screen: transparent where the colour is black, inverting elsewhere. Inverting
// pixels are drawn opaque black, and `inverting` (made on the first one) marks them for the
// outline. Only the pixels under set mask bits are touched.
void mask_row(const BitmapLayout& b, std::uint32_t row, std::uint8_t* pixels,
              std::vector<std::uint8_t>& inverting) {
  const std::uint32_t w = b.width;
  const std::uint32_t y = b.image_row(row);
  const std::uint8_t* m = b.mask + b.mask_stride * row;
  std::uint8_t* line = pixels + std::size_t{y} * w * 4;
  for (std::uint32_t x0 = 0; x0 < w; x0 += 8) {
    const std::uint8_t bits = m[x0 / 8];
    if (bits == 0) continue;
    const std::uint32_t end = std::min(x0 + 8, w);
    for (std::uint32_t x = x0; x < end; ++x) {
      if (!((bits >> (7 - (x - x0))) & 1u)) continue;
      std::uint8_t* px = line + std::size_t{x} * 4;
      if (px[0] | px[1] | px[2]) {
        px[0] = px[1] = px[2] = 0;
        if (inverting.empty()) inverting.assign(std::size_t{w} * b.height, 0);
        inverting[std::size_t{y} * w + x] = 1;
      } else {
        px[3] = 0;
      }
    }
  }
}

// The light outline drawn on the transparent (AND 1, not inverting) pixels next to an
// inverting one, as pictures of such cursors show them.
void outline_inverting(const BitmapLayout& b, Frame& f,
                       const std::vector<std::uint8_t>& inverting) {
  const std::uint32_t w = b.width;
  const std::uint32_t h = b.height;
  const auto and_bit = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t row = b.top_down ? y : h - 1 - y;
    return (b.mask[b.mask_stride * row + x / 8] >> (7 - x % 8)) & 1u;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!inverting[std::size_t{y} * w + x]) continue;
      for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny) {
        for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          const std::size_t i = std::size_t{ny} * w + nx;
          if (inverting[i] || !and_bit(nx, ny)) continue;
          std::fill_n(f.pixels.data() + i * 4, 4, std::uint8_t{255});
        }
      }
    }
  }
}

std::expected<Frame, std::string> decode_bitmap(std::span<const std::uint8_t> d) {
  if (d.size() < 40) return std::unexpected(std::string("the bitmap header is truncated"));
  const std::uint32_t header = le32(d.data());
  if (header < 40 || header > d.size()) {
    return std::unexpected("unsupported bitmap header of " + std::to_string(header) + " bytes");
  }
  const auto size = bitmap_size(d);
  if (!size) return std::unexpected(std::string("the bitmap has no pixels"));
  BitmapLayout b;
  const std::uint32_t w = b.width = size->width;
  const std::uint32_t h = b.height = size->height;
  if (w > kMaxEntrySide || h > kMaxEntrySide) {
    return std::unexpected(std::string("the bitmap is larger than 1024 x 1024"));
  }
  b.top_down = le32s(d.data() + 8) < 0;
  const std::uint16_t bpp = b.bpp = le16(d.data() + 14);
  const std::uint32_t compression = le32(d.data() + 16);
  const std::uint32_t colours_used = le32(d.data() + 32);

  const bool indexed = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
  if (!indexed && bpp != 16 && bpp != 24 && bpp != 32) {
    return std::unexpected("unsupported bit depth " + std::to_string(bpp));
  }
  constexpr std::uint32_t kRgb = 0, kBitfields = 3;
  if (compression != kRgb && !(compression == kBitfields && (bpp == 16 || bpp == 32))) {
    return std::unexpected("unsupported bitmap compression " + std::to_string(compression));
  }
  b.bitfields = compression == kBitfields || bpp == 16;

  std::size_t pos = header;
  std::uint32_t* masks = b.masks;
  if (compression == kBitfields) {
    if (header >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = le32(d.data() + 40 + 4 * i);
      if (header >= 56) masks[3] = le32(d.data() + 52);
    } else {
      if (d.size() - pos < 12) return std::unexpected(std::string("the colour masks are missing"));
      for (int i = 0; i < 3; ++i) masks[i] = le32(d.data() + pos + 4 * i);
      pos += 12;
    }
    if (header < 56 && bpp == 32 && ((masks[0] | masks[1] | masks[2]) & 0xff000000u) == 0) {
      masks[3] = 0xff000000u;
    }
  } else if (bpp == 16) {
    masks[0] = 0x7c00;
    masks[1] = 0x03e0;
    masks[2] = 0x001f;
  }

  if (indexed) {
    const std::uint32_t full = 1u << bpp;
    if (colours_used > 256) return std::unexpected(std::string("the colour table is too large"));
    const std::uint32_t count = colours_used == 0 ? full : colours_used;
    if ((d.size() - pos) / 4 < count) {
      return std::unexpected(std::string("the colour table is truncated"));
    }
    b.palette.assign(full, {0, 0, 0});
    for (std::uint32_t i = 0; i < count && i < full; ++i) {
      const std::uint8_t* c = d.data() + pos + 4 * i;
      b.palette[i] = {c[2], c[1], c[0]};
    }
    pos += std::size_t{count} * 4;
  }

  b.stride = (std::size_t{w} * bpp + 31) / 32 * 4;
  const std::size_t colour_bytes = b.stride * h;
  if (d.size() - pos < colour_bytes) {
    return std::unexpected(std::string("the bitmap data ends early"));
  }
  b.colour = d.data() + pos;
  b.mask_stride = (std::size_t{w} + 31) / 32 * 4;
  // Some writers leave the AND mask out; the colour image then stands alone.
  if (d.size() - pos - colour_bytes >= b.mask_stride * h) b.mask = b.colour + colour_bytes;

  const bool real_alpha = has_real_alpha(b);
  const bool masked = b.mask != nullptr && !real_alpha;
  Frame f;
  f.width = w;
  f.height = h;
  f.pixels.resize(std::size_t{w} * h * 4);
  std::vector<std::uint8_t> inverting;
  for (std::uint32_t row = 0; row < h; ++row) {
    decode_row(b, b.colour + b.stride * row,
               f.pixels.data() + std::size_t{b.image_row(row)} * w * 4, !real_alpha);
    if (masked) mask_row(b, row, f.pixels.data(), inverting);
  }
  if (!inverting.empty()) outline_inverting(b, f, inverting);
  return f;
}

}  // namespace

ImportResult<IcoEntry> decode_ico_entry(std::span<const std::uint8_t> data) {
  // Our own checks: the directory and every entry's data must lie inside the file.
  if (data.size() < kHeaderBytes || le16(data.data()) != 0)
    return std::unexpected(fail(std::string(kNotValid)));
  const std::uint16_t type = le16(data.data() + 2);
  const std::uint16_t count = le16(data.data() + 4);
  if (count < 1 || count > kMaxEntries || data.size() < kHeaderBytes + kEntryBytes * count) {
    return std::unexpected(fail(std::string(kNotValid)));
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data.data() + kHeaderBytes + kEntryBytes * i;
    const std::uint64_t size = le32(e + 8);
    const std::uint64_t offset = le32(e + 12);
    if (size == 0 || offset + size > data.size())
      return std::unexpected(fail(std::string(kNotValid)));
  }

  // The directory as the codec reads it.
  if (type != 1 && type != 2) {
    return std::unexpected(
        fail("cursor file: Invalid resource type (" + std::to_string(type) + ")"));
  }
  std::vector<DirEntry> entries;
  entries.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data.data() + kHeaderBytes + kEntryBytes * i;
    if (e[3] != 0) {
      return std::unexpected(
          fail("cursor file: the reserved byte of entry " + std::to_string(i) + " is not 0"));
    }
    DirEntry entry;
    entry.width = e[0] == 0 ? 256 : e[0];
    entry.height = e[1] == 0 ? 256 : e[1];
    entry.hot_x = le16(e + 4);
    entry.hot_y = le16(e + 6);
    entry.data = data.subspan(le32(e + 12), le32(e + 8));
    const auto real = codec::has_png_signature(entry.data) ? codec::png_size(entry.data)
                                                           : bitmap_size(entry.data);
    if (real) {
      entry.width = real->width;
      entry.height = real->height;
    }
    entry.depth = entry_depth(entry.data);
    entries.push_back(entry);
  }

  // The largest usable image wins; of images of the same size the one with the most
  // colours, as Windows picks; otherwise, among equal areas, the last one listed.
  const DirEntry* chosen = nullptr;
  for (const DirEntry& e : entries) {
    if (e.width > kMaxEntrySide || e.height > kMaxEntrySide) continue;
    if (!chosen) {
      chosen = &e;
      continue;
    }
    const std::uint64_t area = std::uint64_t{e.width} * e.height;
    const std::uint64_t best = std::uint64_t{chosen->width} * chosen->height;
    const bool same_size = e.width == chosen->width && e.height == chosen->height;
    if (same_size ? e.depth >= chosen->depth : area >= best) chosen = &e;
  }
  if (!chosen) return std::unexpected(fail("cursor file has no usable images"));

  std::expected<Frame, std::string> image;
  if (codec::has_png_signature(chosen->data)) {
    auto png = decode_image_limited(chosen->data, kMaxEntrySide, kEntryDecodeBytes);
    if (png) {
      image = std::move(*png);
    } else {
      std::string_view text = png.error().what();
      if (text.starts_with("image: ")) text.remove_prefix(7);
      image = std::unexpected(std::string(text));
    }
  } else {
    image = decode_bitmap(chosen->data);
  }
  if (!image) return std::unexpected(fail("cursor image: " + image.error()));
  if (image->pixels.size() < std::size_t{chosen->width} * chosen->height * 4) {
    return std::unexpected(fail("cursor image is corrupt"));
  }

  IcoEntry out;
  out.frame = std::move(*image);
  if (type == 2 && chosen->hot_x < out.frame.width && chosen->hot_y < out.frame.height) {
    out.hotspot = Hotspot{chosen->hot_x, chosen->hot_y};
  }
  return out;
}

}  // namespace skin
