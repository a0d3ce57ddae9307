// GIF composition that decodes only the frames the kept ones build on: random GIFs (placed
// frames, every disposal, transparency, frames over the whole screen) written with giflib's
// encoder, composed with every frame handed out and with a few; the few are the same images.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "skin/decode.h"
#include "skin/gif.h"

namespace skin {
namespace {

using Bytes = std::vector<std::uint8_t>;

int write_out(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

struct FrameSpec {
  int left, top, width, height, disposal, transparent;  // transparent -1: none
  std::vector<GifPixelType> pixels;
};

Bytes write_gif(int w, int h, const std::vector<FrameSpec>& frames) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write_out, &err);
  EXPECT_NE(gif, nullptr);
  GifColorType colours[8];
  for (int i = 0; i < 8; ++i) {
    colours[i] = {static_cast<GifByteType>(i * 30), static_cast<GifByteType>(255 - i * 20),
                  static_cast<GifByteType>(i * 7)};
  }
  ColorMapObject* map = GifMakeMapObject(8, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 3, 0, map);
  for (const FrameSpec& f : frames) {
    GraphicsControlBlock gcb{f.disposal, false, 3,
                             f.transparent < 0 ? NO_TRANSPARENT_COLOR : f.transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
    for (int y = 0; y < f.height; ++y) {
      EGifPutLine(gif, const_cast<GifPixelType*>(f.pixels.data()) + y * f.width, f.width);
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::vector<Frame> compose(const Bytes& data, const std::vector<std::size_t>& pick) {
  std::vector<Frame> out;
  auto read = compose_gif_frames(
      data, GifLimits{256, 256, 1u << 24}, 600, [&](std::size_t) { return pick; },
      [&](GifScreenFrame f) { out.push_back(std::move(f.frame)); });
  EXPECT_TRUE(read.has_value()) << read.error();
  return out;
}

TEST(GifPlan, FramesBuiltFromTheNeededOnesOnlyEqualTheFullComposition) {
  std::mt19937 rng(2718);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    const int w = pick(1, 24), h = pick(1, 24), n = pick(1, 40);
    std::vector<FrameSpec> frames;
    for (int k = 0; k < n; ++k) {
      FrameSpec f{};
      const bool whole = pick(0, 4) == 0;  // covers the screen: ends what came before
      f.left = whole ? 0 : pick(0, w);
      f.top = whole ? 0 : pick(0, h);
      f.width = whole ? w + pick(0, 2) : pick(1, w);
      f.height = whole ? h + pick(0, 2) : pick(1, h);
      f.disposal = pick(0, 3);
      f.transparent = pick(0, 2) == 0 ? -1 : pick(0, 7);
      for (int i = 0; i < f.width * f.height; ++i) f.pixels.push_back(pick(0, 7));
      frames.push_back(std::move(f));
    }
    const Bytes gif = write_gif(w, h, frames);
    std::vector<std::size_t> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    const auto every = compose(gif, all);
    ASSERT_EQ(every.size(), static_cast<std::size_t>(n)) << round;
    std::vector<std::size_t> some;
    for (int i = 0; i < n; ++i)
      if (pick(0, 3) == 0) some.push_back(i);
    const auto few = compose(gif, some);
    ASSERT_EQ(few.size(), some.size()) << round;
    for (std::size_t j = 0; j < some.size(); ++j) {
      EXPECT_EQ(few[j].pixels, every[some[j]].pixels) << "round " << round << ", frame " << some[j];
    }
  }
}

// The delays of every frame read come back, also of frames never handed out.
TEST(GifPlan, DelaysOfEveryFrameRead) {
  std::vector<FrameSpec> frames;
  for (int k = 0; k < 5; ++k) frames.push_back({0, 0, 2, 2, 1, -1, {1, 2, 3, 4}});
  const Bytes gif = write_gif(2, 2, frames);
  std::size_t asked = 0;
  auto read = compose_gif_frames(
      gif, GifLimits{16, 16, 1u << 20}, 3,
      [&](std::size_t n) {
        asked = n;
        return std::vector<std::size_t>{};
      },
      nullptr);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(*read, (std::vector<std::uint32_t>{3, 3, 3}));
}

// A few bytes of 4 x 4 frames on a huge logical screen: each frame handed out is the whole
// screen shrunk to 256, which the decode is charged for before it starts.
TEST(GifPlan, ShrinkingHugeScreensIsChargedUpFront) {
  struct Case {
    int side;
    bool decodes;
  };
  for (const Case c : {Case{1024, true}, Case{2048, false}}) {
    std::vector<FrameSpec> frames;
    for (int k = 0; k < 24; ++k) {
      frames.push_back({k, k, 4, 4, 1, -1, std::vector<GifPixelType>(16, 1 + k % 7)});
    }
    const Bytes gif = write_gif(c.side, c.side, frames);
    ASSERT_LT(gif.size(), 2048u);
    auto decoded = decode_cursor_file(gif, "gif");
    if (c.decodes) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      ASSERT_EQ(decoded->frames.size(), 24u);
      EXPECT_EQ(decoded->frames[0].width, 256u);
      EXPECT_EQ(decoded->frames[0].height, 256u);
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.side;
      EXPECT_EQ(decoded.error().key, "import.tooLarge");
    }
  }
}

}  // namespace
}  // namespace skin
