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

// The 8-bit value of the bits of `v` under `mask`.
std::uint8_t masked_channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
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

// AND 0 draws the colour; AND 1 XORs it onto the screen: transparent where the colour is
// black, inverting elsewhere. Inverting pixels are drawn opaque black with a light outline
// on the transparent pixels around them, as pictures of such cursors show them.
void apply_and_mask(Frame& f, const std::vector<bool>& and_bits) {
  const std::uint32_t w = f.width;
  const std::uint32_t h = f.height;
  std::vector<bool> inverting(and_bits.size());
  for (std::size_t i = 0; i < and_bits.size(); ++i) {
    if (!and_bits[i]) continue;
    std::uint8_t* px = f.pixels.data() + i * 4;
    if (px[0] | px[1] | px[2]) {
      inverting[i] = true;
      px[0] = px[1] = px[2] = 0;
    } else {
      px[3] = 0;
    }
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      if (!and_bits[i] || inverting[i]) continue;
      bool near = false;
      for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1) && !near; ++ny) {
        for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          if (inverting[std::size_t{ny} * w + nx]) {
            near = true;
            break;
          }
        }
      }
      if (near) std::fill_n(f.pixels.data() + i * 4, 4, std::uint8_t{255});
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
  const std::uint32_t w = size->width;
  const std::uint32_t h = size->height;
  if (w > kMaxEntrySide || h > kMaxEntrySide) {
    return std::unexpected(std::string("the bitmap is larger than 1024 x 1024"));
  }
  const bool top_down = le32s(d.data() + 8) < 0;
  const std::uint16_t bpp = le16(d.data() + 14);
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

  std::size_t pos = header;
  std::uint32_t masks[4] = {0, 0, 0, 0};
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

  std::vector<std::array<std::uint8_t, 3>> palette;
  if (indexed) {
    const std::uint32_t full = 1u << bpp;
    if (colours_used > 256) return std::unexpected(std::string("the colour table is too large"));
    const std::uint32_t count = colours_used == 0 ? full : colours_used;
    if ((d.size() - pos) / 4 < count) {
      return std::unexpected(std::string("the colour table is truncated"));
    }
    palette.assign(full, {0, 0, 0});
    for (std::uint32_t i = 0; i < count && i < full; ++i) {
      const std::uint8_t* c = d.data() + pos + 4 * i;
      palette[i] = {c[2], c[1], c[0]};
    }
    pos += std::size_t{count} * 4;
  }

  const std::size_t stride = (std::size_t{w} * bpp + 31) / 32 * 4;
  const std::size_t colour_bytes = stride * h;
  if (d.size() - pos < colour_bytes) {
    return std::unexpected(std::string("the bitmap data ends early"));
  }
  const std::uint8_t* colour = d.data() + pos;
  const std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
  // Some writers leave the AND mask out; the colour image then stands alone.
  const bool has_mask = d.size() - pos - colour_bytes >= mask_stride * h;
  const std::uint8_t* mask = colour + colour_bytes;
  const bool alpha_channel = bpp == 32 && (compression == kRgb || masks[3] != 0);

  Frame f;
  f.width = w;
  f.height = h;
  f.pixels.assign(std::size_t{w} * h * 4, 0);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = top_down ? row : h - 1 - row;
    const std::uint8_t* src = colour + stride * row;
    std::uint8_t* dst = f.pixels.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
      if (indexed) {
        const std::size_t bit = std::size_t{x} * bpp;
        const unsigned shift = 8 - bpp - (bit % 8);
        const unsigned index = (src[bit / 8] >> shift) & ((1u << bpp) - 1);
        std::copy_n(palette[index].data(), 3, dst);
        dst[3] = 255;
      } else if (bpp == 24) {
        const std::uint8_t* p = src + std::size_t{x} * 3;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = 255;
      } else if (bpp == 32 && compression == kRgb) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = p[3];
      } else {
        const std::uint32_t v =
            bpp == 16 ? le16(src + std::size_t{x} * 2) : le32(src + std::size_t{x} * 4);
        dst[0] = masked_channel(v, masks[0]);
        dst[1] = masked_channel(v, masks[1]);
        dst[2] = masked_channel(v, masks[2]);
        dst[3] = masks[3] ? masked_channel(v, masks[3]) : 255;
      }
    }
  }
  // Windows draws a bitmap with real alpha by its alpha alone. Without (an alpha channel
  // of zeros, as older editors write) it is opaque and drawn through its AND mask.
  bool real_alpha = false;
  if (alpha_channel) {
    for (std::size_t i = 3; i < f.pixels.size() && !real_alpha; i += 4) real_alpha = f.pixels[i];
  }
  if (real_alpha) return f;
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  if (has_mask) {
    std::vector<bool> and_bits(std::size_t{w} * h);
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::uint32_t y = top_down ? row : h - 1 - row;
      const std::uint8_t* m = mask + mask_stride * row;
      for (std::uint32_t x = 0; x < w; ++x) {
        and_bits[std::size_t{y} * w + x] = (m[x / 8] >> (7 - x % 8)) & 1u;
      }
    }
    apply_and_mask(f, and_bits);
  }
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
