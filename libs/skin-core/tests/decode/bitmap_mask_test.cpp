// Bitmap icon entries decoded against a plain reference of the rules: colour per depth, an
// alpha channel of zeros drawn opaque through the AND mask, AND 1 over black transparent and
// over a colour inverting (opaque black, with a white outline on the transparent pixels
// around it). Random images of every depth and row order, and masks of every density, so
// that a faster decoder must give exactly the same pixels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "skin/decode.h"

namespace {

struct Bitmap {
  std::uint32_t w = 0, h = 0;
  std::uint16_t bpp = 0;
  bool top_down = false;
  bool with_mask = true;
  std::vector<std::array<std::uint8_t, 3>> palette;  // indexed depths
  std::vector<std::uint8_t> colour;                  // stored rows, padded
  std::vector<std::uint8_t> mask;                    // stored rows, padded
  std::size_t stride() const { return (std::size_t{w} * bpp + 31) / 32 * 4; }
  std::size_t mask_stride() const { return (std::size_t{w} + 31) / 32 * 4; }
};

void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(x & 0xff);
  v.push_back((x >> 8) & 0xff);
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}

std::vector<std::uint8_t> ico_of(const Bitmap& b) {
  std::vector<std::uint8_t> dib;
  put32(dib, 40);
  put32(dib, b.w);
  put32(dib,
        static_cast<std::uint32_t>(static_cast<std::int32_t>(b.h) * 2 * (b.top_down ? -1 : 1)));
  put16(dib, 1);
  put16(dib, b.bpp);
  for (int i = 0; i < 6; ++i) put32(dib, 0);  // no compression, sizes, colours used
  for (const auto& c : b.palette) {
    dib.insert(dib.end(), {c[2], c[1], c[0], 0});
  }
  dib.insert(dib.end(), b.colour.begin(), b.colour.end());
  if (b.with_mask) dib.insert(dib.end(), b.mask.begin(), b.mask.end());
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out.push_back(b.w >= 256 ? 0 : b.w);
  out.push_back(b.h >= 256 ? 0 : b.h);
  out.insert(out.end(), {0, 0});
  put16(out, 1);
  put16(out, b.bpp);
  put32(out, static_cast<std::uint32_t>(dib.size()));
  put32(out, 22);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// The rules written out plainly, one pass per step.
skin::Frame reference(const Bitmap& b) {
  skin::Frame f;
  f.width = b.w;
  f.height = b.h;
  f.pixels.assign(std::size_t{b.w} * b.h * 4, 0);
  for (std::uint32_t row = 0; row < b.h; ++row) {
    const std::uint32_t y = b.top_down ? row : b.h - 1 - row;
    const std::uint8_t* src = b.colour.data() + b.stride() * row;
    for (std::uint32_t x = 0; x < b.w; ++x) {
      std::uint8_t* dst = f.pixels.data() + (std::size_t{y} * b.w + x) * 4;
      if (b.bpp <= 8) {
        const std::size_t bit = std::size_t{x} * b.bpp;
        const unsigned index = (src[bit / 8] >> (8 - b.bpp - bit % 8)) & ((1u << b.bpp) - 1);
        dst[0] = b.palette[index][0];
        dst[1] = b.palette[index][1];
        dst[2] = b.palette[index][2];
        dst[3] = 255;
      } else {
        const std::uint8_t* p = src + std::size_t{x} * (b.bpp / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = b.bpp == 32 ? p[3] : 255;
      }
    }
  }
  bool real_alpha = false;
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) real_alpha = real_alpha || f.pixels[i];
  if (b.bpp == 32 && real_alpha) return f;
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  if (!b.with_mask) return f;
  const auto and_bit = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t row = b.top_down ? y : b.h - 1 - y;
    return (b.mask[b.mask_stride() * row + x / 8] >> (7 - x % 8)) & 1;
  };
  std::vector<bool> inverting(std::size_t{b.w} * b.h);
  for (std::uint32_t y = 0; y < b.h; ++y) {
    for (std::uint32_t x = 0; x < b.w; ++x) {
      if (!and_bit(x, y)) continue;
      std::uint8_t* px = f.pixels.data() + (std::size_t{y} * b.w + x) * 4;
      if (px[0] || px[1] || px[2]) {
        inverting[std::size_t{y} * b.w + x] = true;
        px[0] = px[1] = px[2] = 0;
      } else {
        px[3] = 0;
      }
    }
  }
  std::vector<std::uint8_t> before = f.pixels;
  for (std::uint32_t y = 0; y < b.h; ++y) {
    for (std::uint32_t x = 0; x < b.w; ++x) {
      if (!and_bit(x, y) || inverting[std::size_t{y} * b.w + x]) continue;
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int64_t nx = std::int64_t{x} + dx, ny = std::int64_t{y} + dy;
          if (nx < 0 || ny < 0 || nx >= b.w || ny >= b.h) continue;
          near = near || inverting[std::size_t(ny) * b.w + std::size_t(nx)];
        }
      }
      if (near) std::fill_n(f.pixels.data() + (std::size_t{y} * b.w + x) * 4, 4, 255);
    }
  }
  return f;
}

// A random bitmap: `black` of the pixels are palette entry 0 / black, the rest random; mask
// bits are set with probability `masked`; a 32-bit image has real alpha or all zeros.
Bitmap random_bitmap(std::mt19937& rng, std::uint32_t w, std::uint32_t h, std::uint16_t bpp,
                     double black, double masked, bool zero_alpha) {
  Bitmap b;
  b.w = w;
  b.h = h;
  b.bpp = bpp;
  b.top_down = rng() % 4 == 0;
  b.with_mask = rng() % 8 != 0;
  std::uniform_real_distribution<double> u(0, 1);
  if (bpp <= 8) {
    b.palette.resize(std::size_t{1} << bpp);
    for (auto& c : b.palette) c = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
    b.palette[0] = {0, 0, 0};
  }
  b.colour.assign(b.stride() * h, 0);
  for (std::uint32_t row = 0; row < h; ++row) {
    std::uint8_t* line = b.colour.data() + b.stride() * row;
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool is_black = u(rng) < black;
      if (bpp <= 8) {
        const unsigned index = is_black ? 0 : rng() % (1u << bpp);
        const std::size_t bit = std::size_t{x} * bpp;
        line[bit / 8] |= std::uint8_t(index << (8 - bpp - bit % 8));
      } else {
        std::uint8_t* p = line + std::size_t{x} * (bpp / 8);
        for (int c = 0; c < 3; ++c) p[c] = is_black ? 0 : std::uint8_t(rng());
        if (bpp == 32) p[3] = zero_alpha ? 0 : std::uint8_t(rng());
      }
    }
  }
  b.mask.assign(b.mask_stride() * h, 0);
  for (std::uint32_t row = 0; row < h; ++row) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (u(rng) < masked) b.mask[b.mask_stride() * row + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    }
  }
  return b;
}

TEST(BitmapMask, EveryDepthAndMaskGivesTheReferencePixels) {
  std::mt19937 rng(20261227);
  const std::uint32_t sizes[][2] = {{1, 1}, {7, 3}, {16, 16}, {33, 17}, {64, 64}, {129, 40}};
  const std::uint16_t depths[] = {1, 4, 8, 24, 32};
  // Black share and mask density: an opaque image, a typical cursor, a mostly masked one,
  // a monochrome one full of inverting pixels.
  const double mixes[][2] = {{0.0, 0.0}, {0.5, 0.5}, {0.9, 0.95}, {0.2, 0.7}, {1.0, 1.0}};
  int checked = 0;
  for (const auto& s : sizes) {
    for (const std::uint16_t bpp : depths) {
      for (const auto& mix : mixes) {
        for (const bool zero_alpha : {true, false}) {
          if (bpp != 32 && !zero_alpha) continue;
          const Bitmap b = random_bitmap(rng, s[0], s[1], bpp, mix[0], mix[1], zero_alpha);
          const auto got = skin::decode_cursor_file(ico_of(b), "ico");
          const std::string label =
              std::to_string(s[0]) + "x" + std::to_string(s[1]) + " " + std::to_string(bpp) +
              "-bit black " + std::to_string(mix[0]) + " masked " + std::to_string(mix[1]) +
              (b.top_down ? " top-down" : "") + (b.with_mask ? "" : " no mask");
          ASSERT_TRUE(got.has_value()) << label;
          ASSERT_EQ(got->frames.size(), 1u) << label;
          const skin::Frame want = reference(b);
          EXPECT_EQ(got->frames[0].width, want.width) << label;
          EXPECT_EQ(got->frames[0].height, want.height) << label;
          EXPECT_TRUE(got->frames[0].pixels == want.pixels) << label;
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 6 * 5 * 5 + 6 * 5);
}

}  // namespace
