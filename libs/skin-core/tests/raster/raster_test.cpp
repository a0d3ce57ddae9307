/*
 * Checks resizing, padding, normalising and PNG output of frames on generated images. The builders
 * make a frame, a library call transforms it, and the tests read single pixels back and compare
 * them with the source coordinate they should come from, or with figures worked out by hand. Exact
 * copies and replication use a pattern with sharp pixel differences; comparisons that allow
 * rounding use smooth waves. One fixture goes outside the process: it runs Pillow through a Python
 * script for reference pixels, and its tests are skipped where Pillow is absent. The tests share
 * no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "skin/normalize.h"
#include "skin/png.h"
#include "skin/resize.h"
#include "skin/tryon_frames.h"

namespace skin {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Appends the colour once per pixel, so a zero side gives an empty buffer. The product is taken in
// size_t, and the buffer ends up at width * height * 4 bytes, the size the other helpers index by.
Frame filled(std::uint32_t w, std::uint32_t h, Rgba c) {
  Frame f;
  f.width = w;
  f.height = h;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    f.pixels.insert(f.pixels.end(), c.begin(), c.end());
  }
  return f;
}

// Pixels lie row by row, four bytes each in RGBA order: in a frame 3 wide, (1, 1) starts at byte
// (1 * 3 + 1) * 4 = 16. Nothing checks the range, so x and y must lie inside the frame.
Rgba at(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]};
}

// Uses the same offset as at(), so the two must change together. The frame must already have its
// full buffer, since this overwrites bytes and does not grow it.
void set(Frame& f, std::uint32_t x, std::uint32_t y, Rgba c) {
  const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
  std::copy(c.begin(), c.end(), f.pixels.begin() + static_cast<std::ptrdiff_t>(i));
}

// Every pixel differs from its neighbours, so a wrong mapping shows.
Frame pattern(std::uint32_t w, std::uint32_t h, bool opaque = false) {
  Frame f = filled(w, h, {0, 0, 0, 0});
  // Without the opaque flag alpha runs from 100 to 255, so no pixel is fully transparent and its
  // colour still counts when frames are compared. The colour sums wrap modulo 256 in the cast.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      set(f, x, y,
          {static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(y * 53 + 7),
           static_cast<std::uint8_t>((x ^ y) * 29),
           opaque ? std::uint8_t{255} : static_cast<std::uint8_t>(100 + (x + y) % 156)});
    }
  }
  return f;
}

// A smooth opaque image, so that 8-bit intermediate rounding in the reference stays small.
Frame smooth(std::uint32_t w, std::uint32_t h) {
  Frame f = filled(w, h, {0, 0, 0, 255});
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // u and v stay below 1 whatever the size, so a larger frame gets the same waves with gentler
      // steps. 127.5 plus or minus 127 stays between 0.5 and 254.5, so the casts cannot overflow.
      const double u = static_cast<double>(x) / w;
      const double v = static_cast<double>(y) / h;
      set(f, x, y,
          {static_cast<std::uint8_t>(127.5 + 127 * std::sin(6 * u + 2 * v)),
           static_cast<std::uint8_t>(127.5 + 127 * std::cos(4 * v - 3 * u)),
           static_cast<std::uint8_t>(127.5 + 127 * std::sin(3 * u + 5 * v)), 255});
    }
  }
  return f;
}

// The two pixels sit on either side of the limit: 70 still counts as transparent, 71 is the first
// opaque level.
TEST(Opacity, AlphaAboveSeventy) {
  Frame f = filled(2, 1, {0, 0, 0, 70});
  set(f, 1, 0, {0, 0, 0, 71});
  EXPECT_FALSE(is_opaque(f, 0, 0));
  EXPECT_TRUE(is_opaque(f, 1, 0));
}

// The pattern has partly transparent pixels, so strict equality also rules out a rounding trip
// through premultiplied colour.
TEST(Resize, SameSizeIsAnExactCopy) {
  const Frame f = pattern(17, 9);
  EXPECT_EQ(resize_rgba(f, 17, 9), f);
}

TEST(Resize, WholeMultiplesReplicatePixelsUnpremultiplied) {
  const Frame f = pattern(3, 2);
  const Frame big = resize_rgba(f, 6, 6);  // x2 wide, x3 high
  ASSERT_EQ(big.width, 6u);
  ASSERT_EQ(big.height, 6u);
  for (std::uint32_t y = 0; y < 6; ++y) {
    // Integer division maps each output pixel to its source: (5, 4) comes from (2, 1). The match
    // is exact, alpha included, so no filter may run for whole multiples.
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(at(big, x, y), at(f, x / 2, y / 3));
  }
  // One side equal and the other a multiple is still replication.
  const Frame tall = resize_rgba(f, 3, 8);
  // Rows 0 to 3 repeat source row 0 and rows 4 to 7 repeat row 1.
  for (std::uint32_t y = 0; y < 8; ++y) EXPECT_EQ(at(tall, 1, y), at(f, 1, y / 4));
}

// Filter weights that do not add up to one would brighten or darken a flat frame, most visibly at
// the borders where taps fall outside. Alpha 180 takes the colour through premultiplying too, and
// one level is left for rounding.
TEST(Resize, FiltersKeepAFlatColourFlat) {
  const Rgba c{200, 100, 50, 180};
  const Frame f = filled(20, 20, c);
  // Lanczos shrink, Catmull-Rom enlargement, and one side growing while the other shrinks.
  for (auto [w, h] : {std::pair{7u, 13u}, std::pair{33u, 45u}, std::pair{40u, 10u}}) {
    const Frame r = resize_rgba(f, w, h);
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const Rgba p = at(r, x, y);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], c[k], 1) << w << "x" << h;
      }
    }
  }
}

// The left half is transparent black and the right half opaque red. Averaging colours without
// weighting them by alpha would pull black into the red, so blended pixels must keep red at 255
// and show the edge in alpha alone.
TEST(Resize, TransparentNeighboursLeaveNoDarkFringe) {
  Frame f = filled(8, 8, {0, 0, 0, 0});
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 4; x < 8; ++x) set(f, x, y, {255, 0, 0, 255});
  }
  // With these sides the colour edge falls inside an output pixel: 4/8 of 5 is 2.5, of 11 is 5.5,
  // of 3 is 1.5. Some pixels must therefore be blended.
  for (auto side : {5u, 11u, 3u}) {
    const Frame r = resize_rgba(f, side, side);
    bool partly = false;
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        const Rgba p = at(r, x, y);
        if (p[3] == 0) {
          EXPECT_EQ(p, (Rgba{0, 0, 0, 0}));
          continue;
        }
        partly |= p[3] < 255;
        EXPECT_EQ(p[0], 255) << side << " at " << x << "," << y;
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
      }
    }
    // Guards against a test that passes for the wrong reason: plain nearest-pixel sampling would
    // keep the red pure as well, but would leave no partial alpha.
    EXPECT_TRUE(partly) << "the edge should be blended at " << side;
  }
}

// The result still has the requested size, 4 * 3 * 4 = 48 zero bytes, instead of being empty like
// its source.
TEST(Resize, ZeroSizedSourceGivesTransparentFrame) {
  Frame empty;
  const Frame r = resize_rgba(empty, 4, 3);
  EXPECT_EQ(r, filled(4, 3, {0, 0, 0, 0}));
}

// Pillow's BICUBIC is Catmull-Rom and its LANCZOS is Lanczos-3; it rounds to 8 bits between
// its passes, hence the tolerance of two levels (one is seen).
class PillowReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "Debian's python3-pil is not installed";
    }
    // The process id keeps test processes that run at the same time from overwriting each other's
    // raw files.
    dir_ = std::filesystem::temp_directory_path() / ("skin-raster-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when dir_ is still empty, hence the check. The
    // error code overload keeps a failed cleanup from throwing.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Hands the frame to the script as bare RGBA bytes. The files carry no header, so both sizes
  // travel on the command line, and the returned frame takes its width and height from the
  // arguments, not from the output.
  Frame reference(const Frame& f, std::uint32_t w, std::uint32_t h, const char* filter) {
    const auto in = dir_ / "in.raw";
    const auto out = dir_ / "out.raw";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.pixels.data()),
               static_cast<std::streamsize>(f.pixels.size()));
    const std::string cmd = std::string("/usr/bin/python3 ") + LUMETTO_SOURCE_DIR +
                            "/libs/skin-core/tests/raster/pillow_resize.py " + in.string() + " " +
                            std::to_string(f.width) + " " + std::to_string(f.height) + " " +
                            out.string() + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                            filter;
    // An ASSERT would not compile in a function that returns a value, so a failed run only records
    // the failure and goes on. The caller compares buffer sizes before it reads pixels.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream is(out, std::ios::binary);
    Frame r;
    r.width = w;
    r.height = h;
    // Stream buffer iterators take the bytes as they are; formatted reading would skip those that
    // look like white space.
    r.pixels.assign(std::istreambuf_iterator<char>(is), {});
    return r;
  }

  std::filesystem::path dir_;
};

TEST_F(PillowReference, MatchesLanczosShrinkAndCatmullRomEnlarge) {
  struct Row {
    std::uint32_t sw, sh, w, h;
    const char* filter;
  };
  // The filter name goes to Pillow only; resize_rgba chooses its own from the sizes. The 30x12 to
  // 50x8 row expects Catmull-Rom although its height shrinks, so one growing side is enough to
  // select it.
  const Row rows[] = {
      {64, 64, 24, 24, "lanczos"}, {300, 300, 256, 256, "lanczos"}, {90, 50, 31, 17, "lanczos"},
      {20, 20, 45, 45, "bicubic"}, {16, 16, 40, 40, "bicubic"},     {30, 12, 50, 8, "bicubic"},
  };
  for (const Row& r : rows) {
    const Frame src = smooth(r.sw, r.sh);
    const Frame ours = resize_rgba(src, r.w, r.h);
    const Frame theirs = reference(src, r.w, r.h, r.filter);
    ASSERT_EQ(theirs.pixels.size(), ours.pixels.size());
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
      const int d = std::abs(int{ours.pixels[i]} - int{theirs.pixels[i]});
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, 2) << r.sw << "x" << r.sh << " -> " << r.w << "x" << r.h << " " << r.filter;
    // The mean catches a steady bias that the limit on single values lets through: a frame one
    // level off everywhere has a worst difference of 1 but a mean of 1.0.
    EXPECT_LT(total / ours.pixels.size(), 0.6) << r.filter;
  }
}

TEST(PadToSquare, PadsTopLeftAndCrops) {
  const Frame f = pattern(3, 2);
  const Frame p = pad_to_square(f, 4);
  ASSERT_EQ(p.width, 4u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(at(p, x, y), x < 3 && y < 2 ? at(f, x, y) : Rgba({0, 0, 0, 0}));
    }
  }
  // Cropping keeps the top left corner, so coordinates stay the same: (1, 1) is still (1, 1) of
  // the 5x3 source.
  const Frame c = pad_to_square(pattern(5, 3), 2);
  EXPECT_EQ(at(c, 1, 1), at(pattern(5, 3), 1, 1));
  EXPECT_EQ(c.pixels.size(), 16u);
  EXPECT_EQ(pad_to_square(f, 0).pixels.size(), 0u);
}

TEST(LimitFrame256, KeepsAspectWithTheLargerSideAt256) {
  struct Row {
    std::uint32_t w, h, ew, eh;
  };
  // The shorter side is rounded and never drops below 1: 10 * 256 / 1000 = 2.56 gives 3, and 1 *
  // 256 / 2000 = 0.128 gives 1. A frame already within 256 keeps its size.
  for (const Row& r : {Row{1000, 10, 256, 3}, Row{2000, 1, 256, 1}, Row{10, 512, 5, 256},
                       Row{256, 100, 256, 100}, Row{257, 257, 256, 256}}) {
    const Frame out = limit_frame_256(filled(r.w, r.h, {1, 2, 3, 255}));
    EXPECT_EQ(out.width, r.ew) << r.w << "x" << r.h;
    EXPECT_EQ(out.height, r.eh) << r.w << "x" << r.h;
  }
}

TEST(NormalizeFrames, TargetSidesAndPlacement) {
  struct Row {
    std::uint32_t w, h, side;
  };
  // Small frames grow by the least whole factor that reaches 16: 3 * 6 = 18, 7 * 3 = 21, 15 * 2 =
  // 30. Sides from 16 to 256 stay, larger ones become 256. For 10x3 the longer side counts, so 10
  // * 2 = 20.
  for (const Row& r :
       {Row{1, 1, 16}, Row{2, 2, 16}, Row{3, 3, 18}, Row{5, 5, 20}, Row{7, 7, 21}, Row{15, 15, 30},
        Row{16, 16, 16}, Row{256, 256, 256}, Row{300, 300, 256}, Row{10, 3, 20}}) {
    auto n = normalize_frames({pattern(r.w, r.h)}, std::nullopt);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->frames[0].width, r.side) << r.w;
    EXPECT_EQ(n->frames[0].height, r.side) << r.w;
  }

  const Frame f32 = pattern(32, 32);
  EXPECT_EQ(normalize_frames({f32}, std::nullopt)->frames[0], f32);

  const Frame f5 = pattern(5, 5);
  const Frame n5 = normalize_frames({f5}, std::nullopt)->frames[0];
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(at(n5, x, y), at(f5, x / 4, y / 4));
  }

  const Frame f103 = pattern(10, 3);
  const Frame n103 = normalize_frames({f103}, std::nullopt)->frames[0];
  // The picture fills 3 * 2 = 6 rows at the top, and the padding below must be fully transparent.
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      EXPECT_EQ(at(n103, x, y), y < 6 ? at(f103, x / 2, y / 2) : Rgba({0, 0, 0, 0}));
    }
  }

  // All frames of one cursor get a common side, taken from the largest side among them: 12,
  // doubled to 24.
  auto mixed = normalize_frames({pattern(10, 10), pattern(12, 8)}, std::nullopt);
  ASSERT_EQ(mixed->frames.size(), 2u);
  for (const Frame& f : mixed->frames) EXPECT_EQ(f.width, 24u);
  EXPECT_EQ(at(mixed->frames[0], 21, 21), (Rgba{0, 0, 0, 0}));  // padded 10 -> 12, then x2
  // Row 15 is the last one of the picture, 15 / 2 = 7, and row 16 below is the first of the
  // padding.
  EXPECT_EQ(at(mixed->frames[1], 23, 15), at(pattern(12, 8), 11, 7));
  EXPECT_EQ(at(mixed->frames[1], 23, 16), (Rgba{0, 0, 0, 0}));
}

TEST(NormalizeFrames, LargeStripIsShrunkAsIfPadded) {
  // The padded-square result without building the square: compare with the explicit form.
  const Frame strip = smooth(600, 40);
  const Frame expected = resize_rgba(pad_to_square(strip, 600), 256, 256);
  auto n = normalize_frames({strip}, std::nullopt);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->frames[0], expected);
}

TEST(NormalizeFrames, HotspotScaling) {
  struct Row {
    std::uint32_t side;
    Hotspot in, out;
  };
  // The expected values follow the centre of the hotspot pixel, scaled and cut down: for 5 to 20,
  // (2 + 0.5) * 4 = 10 and (4 + 0.5) * 4 = 18. For 512 to 256, 511.5 / 2 = 255.75 gives 255, which
  // is still inside the frame.
  for (const Row& r :
       {Row{16, {15, 15}, {15, 15}}, Row{512, {100, 7}, {50, 3}}, Row{512, {511, 511}, {255, 255}},
        Row{5, {2, 2}, {10, 10}}, Row{5, {0, 4}, {2, 18}}}) {
    auto n = normalize_frames({filled(r.side, r.side, {0, 0, 0, 255})}, r.in);
    ASSERT_TRUE(n->hotspot.has_value());
    EXPECT_EQ(*n->hotspot, r.out) << r.side << " " << r.in.x << "," << r.in.y;
  }
  EXPECT_FALSE(normalize_frames({pattern(4, 4)}, std::nullopt)->hotspot.has_value());
}

// An empty list and a list of zero-sized frames are separate failures with their own messages.
TEST(NormalizeFrames, EmptyInputs) {
  EXPECT_EQ(normalize_frames({}, std::nullopt).error(), ImportFailure::Message("no frames"));
  EXPECT_EQ(normalize_frames({Frame{}, Frame{}}, std::nullopt).error(),
            ImportFailure::Message("empty image"));
}

Frame with_opaque(std::uint32_t side,
                  std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> px) {
  Frame f = filled(side, side, {9, 9, 9, 70});  // alpha 70 does not count
  for (auto [x, y] : px) set(f, x, y, {9, 9, 9, 71});
  return f;
}

TEST(DefaultHotspot, RulesPerRole) {
  struct Row {
    std::optional<CursorRole> role;
    Frame frame;
    Hotspot expected;
  };
  // The pen looks for the bottom left: x plus the distance from the last row is 2 for both (2, 15)
  // and (1, 14), 3 for (3, 15) and 0 for (0, 15). The hand takes the middle of its top row, (4 + 5
  // + 9) / 3 = 6, and ignores the lower pixel. The last three rows expect the centre, 5.5 and 3.5
  // cut down.
  const Row rows[] = {
      {CursorRole::kArrow, with_opaque(16, {{1, 0}, {0, 1}}), {1, 0}},
      {CursorRole::kAlias, with_opaque(16, {{5, 5}, {3, 9}}), {5, 5}},
      // (2, 15) and (1, 14) tie; the higher row is found first.
      {CursorRole::kPen, with_opaque(16, {{0, 0}, {2, 15}, {1, 14}}), {1, 14}},
      {CursorRole::kPen, with_opaque(16, {{0, 0}, {3, 15}, {1, 14}}), {1, 14}},
      {CursorRole::kPen, with_opaque(16, {{0, 0}, {0, 15}, {1, 14}}), {0, 15}},
      {CursorRole::kHand, with_opaque(16, {{4, 3}, {5, 3}, {9, 3}, {0, 8}}), {6, 3}},
      {CursorRole::kUp, with_opaque(16, {{7, 2}}), {7, 2}},
      {CursorRole::kWait, with_opaque(16, {{2, 2}, {9, 5}}), {5, 3}},
      {CursorRole::kZoomOut, with_opaque(16, {{2, 2}, {9, 5}}), {5, 3}},
      {std::nullopt, with_opaque(16, {{2, 2}, {9, 5}}), {5, 3}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(default_hotspot(r.frame, r.role), r.expected)
        << (r.role ? role_key(*r.role) : "no role");
  }
  // With no pixel above the alpha limit there is nothing to search, and each role falls back to
  // the corner.
  for (CursorRole role : kAllRoles) {
    EXPECT_EQ(default_hotspot(with_opaque(16, {}), role), (Hotspot{0, 0})) << role_key(role);
  }
}

TEST(NormalizeState, HotspotFrameTimeAndFailures) {
  struct Row {
    std::uint32_t in, out;
  };
  // Frame times are clamped to 16 to 5000 ms. The 16x16 frame is not scaled, so the file's hotspot
  // must come through unchanged.
  for (const Row& r : {Row{0, 16}, Row{10, 16}, Row{100, 100}, Row{60000, 5000}}) {
    DecodedCursor d{{filled(16, 16, {0, 0, 0, 255})}, Hotspot{3, 4}, r.in};
    auto s = normalize_state(std::move(d), CursorRole::kArrow);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->frame_ms, r.out);
    EXPECT_EQ(s->hotspot, (Hotspot{3, 4}));
  }

  // No file hotspot: the role's rule on the normalised frame (5x5 -> 20x20).
  Frame small = filled(5, 5, {0, 0, 0, 0});
  set(small, 2, 1, {0, 0, 0, 255});
  // Pixel (2, 1) becomes the block starting at (8, 4), whose first pixel the arrow rule finds.
  // Searching before scaling would give the scaled pixel centre (10, 6) instead.
  auto s = normalize_state(DecodedCursor{{small}, std::nullopt, 100}, CursorRole::kArrow);
  EXPECT_EQ(s->hotspot, (Hotspot{8, 4}));

  auto none = normalize_state(DecodedCursor{}, CursorRole::kArrow);
  EXPECT_EQ(none.error(), ImportFailure(empty_image_error("no frames")));
  auto empty = normalize_state(DecodedCursor{{Frame{}}, std::nullopt, 100}, CursorRole::kArrow);
  EXPECT_EQ(empty.error().error.key, "import.emptyImage");
  EXPECT_EQ(empty.error().error.message, "empty image");

  DecodedCursor many;
  // The frames are valid in themselves, so only their number can cause the refusal, and the error
  // carries that number.
  many.frames.assign(25, filled(16, 16, {0, 0, 0, 255}));
  EXPECT_EQ(normalize_state(std::move(many), CursorRole::kWait).error(),
            ImportFailure(frame_count_error(25)));
}

TEST(EncodePng, RoundTripsThroughTheDecoder) {
  const Frame f = pattern(37, 21);
  auto png = encode_png(f);
  ASSERT_TRUE(png.has_value());
  ASSERT_GT(png->size(), 8u);
  // Byte 0 of the PNG signature is not a letter; the name starts at byte 1. The size check above
  // makes the index valid.
  EXPECT_EQ((*png)[1], 'P');
  auto back = decode_image_limited(*png, 256);
  ASSERT_TRUE(back.has_value()) << back.error().what();
  EXPECT_EQ(*back, f);

  auto bad = encode_png(Frame{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ImportFailure::Kind::kMessage);
  EXPECT_TRUE(bad.error().what().starts_with("image: "));
}

StateMap one_state(CursorRole role, std::uint32_t side, std::size_t frames, Hotspot hot = {}) {
  StateData s;
  for (std::size_t i = 0; i < frames; ++i) s.frames.push_back(pattern(side, side));
  s.hotspot = hot;
  // The data URL test below expects this value back as the delay.
  s.frame_ms = 120;
  return StateMap{{role, s}};
}

TEST(FramePng, OnlyExistingFrames) {
  const StateMap states = one_state(CursorRole::kArrow, 16, 2);
  // Keys are matched with their case, "help" is a real role that this map lacks, and index 2 is
  // one past the last frame. All three give no value.
  EXPECT_FALSE(frame_png(states, "Arrow", 0).has_value());
  EXPECT_FALSE(frame_png(states, "help", 0).has_value());
  EXPECT_FALSE(frame_png(states, "arrow", 2).has_value());
  auto png = frame_png(states, "arrow", 1);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(*decode_image_limited(*png, 256), states.at(CursorRole::kArrow).frames[1]);
}

std::vector<std::uint8_t> from_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string b64 = url.substr(prefix.size());
  std::vector<std::uint8_t> out(b64.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts whole groups of three bytes and includes the zeros that stand for
  // padding. For "TQ==" it returns 3, and taking off the two padding signs leaves the single real
  // byte.
  std::size_t pad = 0;
  while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

TEST(StateFramesAtSize, DataUrlsDelayAndHotspotFractions) {
  StateMap states = one_state(CursorRole::kHelp, 16, 2, {5, 9});
  states.merge(one_state(CursorRole::kArrow, 32, 1, {0, 0}));
  auto list = state_frames_at_size(states, 48);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // Help went into the map first, yet arrow comes out first: the list does not follow the order of
  // insertion.
  EXPECT_EQ((*list)[0].key, "arrow");
  // The fraction points at the centre of the hotspot pixel in the stored frame, (0 + 0.5) / 32 =
  // 0.015625, and does not depend on the requested size of 48.
  EXPECT_EQ((*list)[0].hot, (std::array<float, 2>{0.015625f, 0.015625f}));
  EXPECT_EQ((*list)[1].key, "help");
  EXPECT_EQ((*list)[1].delay, 120u);
  EXPECT_EQ((*list)[1].hot, (std::array<float, 2>{5.5f / 16, 9.5f / 16}));
  ASSERT_EQ((*list)[1].frames.size(), 2u);

  // 16 -> 48: exact 3x3 blocks.
  const Frame src = states.at(CursorRole::kHelp).frames[0];
  auto decoded = decode_image_limited(from_data_url((*list)[1].frames[0]), 256);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->width, 48u);
  // Steps of 5 and 7 are not multiples of 3, so the samples reach the first, middle and last
  // pixels of the blocks.
  for (std::uint32_t y = 0; y < 48; y += 5) {
    for (std::uint32_t x = 0; x < 48; x += 7) EXPECT_EQ(at(*decoded, x, y), at(src, x / 3, y / 3));
  }

  // 16 -> 40 is a filtered enlargement, the same as resize_rgba gives.
  auto at40 = state_frames_at_size(states, 40);
  auto d40 = decode_image_limited(from_data_url((*at40)[1].frames[0]), 256);
  // PNG is lossless, so the decoded pixels can be compared exactly even after filtering.
  EXPECT_EQ(*d40, resize_rgba(src, 40, 40));

  // No states is a success with an empty list, not an error.
  EXPECT_TRUE(state_frames_at_size(StateMap{}, 32)->empty());
}

}  // namespace
}  // namespace skin
