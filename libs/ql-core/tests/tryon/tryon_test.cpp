// Try-on rendering: decoding, the frame and delay rules, the fit, the hotspot rules, the
// palette and the JSON; pixels checked against Pillow's own resampling.
#include "ql/tryon.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "skin/png.h"
#include "skin/tryon_frames.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Scratch folder shared by the tests that need image files: Python scripts write into it, `read`
// loads the results, and the destructor removes the whole tree.
class Work {
 public:
  Work() {
    // The process id and a random number keep test processes that run at the same time out of each
    // other's folder.
    dir_ = fs::temp_directory_path() / ("lumetto-tryon-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  ~Work() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

  // Runs a Pillow script with OUT set to the work folder.
  void python(const std::string& script) const {
    // Each call overwrites the same `make.py`, while the images of earlier calls stay in the
    // folder, so scripts of different tests must use different image names.
    const auto file = dir_ / "make.py";
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // on disk before Python starts.
    std::ofstream(file) << "import os, sys\nfrom PIL import Image\nOUT = sys.argv[1]\n" << script;
    const std::string cmd = "/usr/bin/python3 '" + file.string() + "' '" + dir_.string() + "'";
    // A failing script throws and so ends the test at once, with the script's text in the message,
    // instead of leaving later reads to fail on absent images.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python failed: " + script);
  }
  Bytes read(const std::string& name) const {
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty vector,
    // not an error, so a wrong name shows up only when the bytes are decoded.
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path dir_;
};

// The folder is created on the first call and kept for the rest of the process; the static
// object's destructor removes it at exit.
const Work& work() {
  static Work w;
  return w;
}

// Builds a one-colour frame in the layout the other helpers rely on: rows from top to bottom, four
// bytes per pixel, alpha last.
Frame solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  Frame f;
  f.width = w;
  f.height = h;
  // The product is taken in `size_t`, so large sizes don't wrap at 32 bits.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    f.pixels.insert(f.pixels.end(), px.begin(), px.end());
  return f;
}

// Overwrites one pixel at byte offset (y * width + x) * 4; in a frame 5 wide, (3, 1) starts at
// byte 32. Nothing checks the range, so x and y must lie inside the frame.
void put(Frame& f, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> px) {
  std::copy(px.begin(), px.end(), f.pixels.begin() + (std::size_t{y} * f.width + x) * 4);
}

// Points at the four bytes of one pixel, with the same offset rule as `put`. The pointer is into
// the frame's own buffer, so it holds only while that frame lives and its pixels are not resized.
const std::uint8_t* at(const Frame& f, std::uint32_t x, std::uint32_t y) {
  return f.pixels.data() + (std::size_t{y} * f.width + x) * 4;
}

// Encodes a frame in memory, which lets the render and palette tests build their input without
// Python.
Bytes png_of(const Frame& f) { return *skin::encode_png(f); }

// Turns a rendered data URL back into pixels by way of the decoder under test, so that a test can
// look at what a viewer would get. The prefix and the base64 length are checked on the way.
Frame frame_of_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string b64 = url.substr(prefix.size());
  EXPECT_EQ(b64.size() % 4, 0u);
  Bytes raw(b64.size() * 3 / 4 + 3);
  const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: "QQ=="
  // reports 3 bytes, of which 1 is data. Left in, they would trail the PNG.
  if (b64.ends_with("=="))
    len -= 2;
  else if (b64.ends_with("="))
    len -= 1;
  raw.resize(len);
  auto d = decode_image_frames(raw);
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  // The function returns a value, so the fatal ASSERT macros can't be used in it; a failed decode
  // is recorded by the EXPECT above and an empty frame goes back.
  return d ? d->frames.front() : Frame{};
}

TEST(TryonFit, FittedSizesAndPlacement) {
  struct Case {
    std::uint32_t w, h, px, fw, fh;
  };
  // The longer side becomes px and the other is scaled and rounded to nearest, but is at least 1.
  // 3 x 1 at 16 gives 5.33, so 5; 7 x 2 gives 4.57, so 5; 2 x 3 at 256 gives 170.67, so 171; 1 x
  // 300 at 16 gives 0.05, raised to 1.
  const Case cases[] = {
      {100, 50, 48, 48, 24},     {3, 1, 16, 16, 5}, {48, 48, 48, 48, 48}, {1, 300, 16, 1, 16},
      {256, 255, 256, 256, 255}, {7, 2, 16, 16, 5}, {10, 4, 16, 16, 6},   {2, 3, 256, 171, 256},
  };
  for (const auto& c : cases) {
    auto s = fitted_size(c.w, c.h, c.px);
    EXPECT_EQ(s[0], c.fw) << c.w << "x" << c.h << "@" << c.px;
    EXPECT_EQ(s[1], c.fh) << c.w << "x" << c.h << "@" << c.px;
  }
  // Opaque rows show where the fitted frame was placed: 100 x 50 at 48 sits at y0 = 12,
  // 3 x 1 at 16 at y0 = 5.
  struct Place {
    std::uint32_t w, h, px, x0, y0, fw, fh;
  };
  // The offset is half the free space, rounded down: 3 x 1 at 16 leaves 11 rows, so y0 = 5. The 1
  // x 4 case covers the upright direction, 4 wide with (16 - 4) / 2 = 6 columns on the left.
  for (const Place& p : {Place{100, 50, 48, 0, 12, 48, 24}, Place{3, 1, 16, 0, 5, 16, 5},
                         Place{1, 4, 16, 6, 0, 4, 16}}) {
    auto canvas = fit_on_canvas(solid(p.w, p.h, {9, 8, 7, 255}), p.px);
    ASSERT_EQ(canvas.width, p.px);
    for (std::uint32_t y = 0; y < p.px; ++y)
      for (std::uint32_t x = 0; x < p.px; ++x) {
        // The far bounds are exclusive. Alpha has to be exactly 255 inside and 0 outside, so
        // scaling may neither fade the frame's edge nor spill over it.
        const bool inside = x >= p.x0 && x < p.x0 + p.fw && y >= p.y0 && y < p.y0 + p.fh;
        EXPECT_EQ(at(canvas, x, y)[3], inside ? 255 : 0) << x << "," << y;
      }
  }
}

TEST(TryonFit, SameSizeKeepsPixelsAndTransparentStaysZero) {
  // A fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  Frame f = solid(48, 48, {0, 0, 0, 255});
  for (auto& b : f.pixels) b = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) {
    // About a third of the pixels become fully transparent and a third opaque, and the rest keep
    // their random alpha, so the three branches below all get plenty of samples.
    const auto r = rng() % 3;
    f.pixels[i] = r == 0 ? 0 : r == 1 ? 255 : f.pixels[i];
  }
  auto canvas = fit_on_canvas(f, 48);
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 48; ++x) {
      const auto* s = at(f, x, y);
      const auto* d = at(canvas, x, y);
      if (s[3] == 255) {
        EXPECT_TRUE(std::equal(s, s + 4, d)) << x << "," << y;
      } else if (s[3] == 0) {
        // The source still has a random colour under alpha 0; the canvas must drop it and hold
        // four zero bytes.
        EXPECT_TRUE(std::all_of(d, d + 4, [](std::uint8_t v) { return v == 0; }));
      } else {
        // "over" a transparent canvas keeps the colour, up to the truncation to 8 bits.
        EXPECT_EQ(d[3], s[3]);
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int(d[c]) - int(s[c])), 1);
      }
    }
}

// Pillow's BICUBIC is the same Catmull-Rom with the support widened when shrinking.
TEST(TryonFit, ResamplingMatchesPillowBicubicOnOpaqueImages) {
  const auto& w = work();
  // Pillow writes each source and its own resized version. The target sizes are typed in by hand,
  // so they must match what `fitted_size` gives: 100 x 60 at 48 is 48 x 28.8, hence 29.
  w.python(R"(
import random
random.seed(5)
def make(name, size):
    im = Image.new("RGB", size)
    px = im.load()
    for y in range(size[1]):
        for x in range(size[0]):
            # Kept inside 40..215 so that no overshoot reaches the 8-bit clamp, which
            # Pillow applies between its passes.
            px[x, y] = (40 + (x * 7 + y * 3) % 176, 40 + (x * y) % 176,
                        random.randrange(40, 216) if (x // 4 + y // 4) % 3 == 0 else 128)
    im.save(os.path.join(OUT, name + ".png"))
    return im
for name, size, fit in [("shrink", (100, 60), (48, 29)), ("enlarge", (20, 12), (64, 38)),
                        ("strong", (300, 200), (32, 21)), ("tall", (30, 90), (21, 64))]:
    im = make(name, size)
    im.resize(fit, Image.BICUBIC).save(os.path.join(OUT, name + "-pil.png"))
)");
  struct Case {
    const char* name;
    std::uint32_t px;
  };
  for (const Case& c :
       {Case{"shrink", 48}, Case{"enlarge", 64}, Case{"strong", 32}, Case{"tall", 64}}) {
    auto src = decode_image_frames(w.read(std::string(c.name) + ".png"));
    auto ref = decode_image_frames(w.read(std::string(c.name) + "-pil.png"));
    ASSERT_TRUE(src && ref) << c.name;
    const Frame& r = ref->frames[0];
    auto fit = fitted_size(src->frames[0].width, src->frames[0].height, c.px);
    // Checked before the pixels, since a reference of another size would put the comparison below
    // out of step.
    ASSERT_EQ(fit[0], r.width) << c.name;
    ASSERT_EQ(fit[1], r.height) << c.name;
    auto canvas = fit_on_canvas(src->frames[0], c.px);
    // Pillow's image has no margin, so its pixel (0, 0) is found on the canvas at the centring
    // offset; for "shrink" that is x0 = 0 and y0 = (48 - 29) / 2 = 9.
    const std::uint32_t x0 = (c.px - r.width) / 2, y0 = (c.px - r.height) / 2;
    // Keeps the largest difference in a single channel rather than an average, so one wrong pixel
    // is enough to fail. Up to 2 levels are accepted.
    int worst = 0;
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x)
        for (int ch = 0; ch < 4; ++ch)
          worst =
              std::max(worst, std::abs(int(at(canvas, x0 + x, y0 + y)[ch]) - int(at(r, x, y)[ch])));
    EXPECT_LE(worst, 2) << c.name;
  }
}

TEST(TryonDecode, GifFramesAndDelays) {
  const auto& w = work();
  // Frame i is filled with grey level i, so the kept indices can be read back.
  w.python(R"(
def gif(name, n, ms):
    frames = [Image.new("P", (4, 4), i % 256) for i in range(n)]
    pal = []
    for i in range(256): pal += [i, i, i]
    for f in frames: f.putpalette(pal)
    frames[0].save(os.path.join(OUT, name), save_all=True, append_images=frames[1:], duration=ms, loop=0, optimize=False, disposal=1)
gif("three.gif", 3, 10)
gif("forty.gif", 40, 50)
gif("ten.gif", 10, 100)
gif("one.gif", 1, 0)
gif("fast.gif", 16, [20, 30, 0, 40] * 4)
gif("many.gif", 1100, 30)
# A second frame drawn only in part, over the first (no disposal).
a = Image.new("RGBA", (6, 6), (255, 0, 0, 255))
b = a.copy()
for y in range(2, 4):
    for x in range(2, 4):
        b.putpixel((x, y), (0, 0, 255, 255))
a.save(os.path.join(OUT, "compose.gif"), save_all=True, append_images=[b], duration=100, disposal=1)
)");
  struct Case {
    const char* file;
    std::vector<int> levels;  // grey level of each kept frame
    std::uint32_t delay;
  };
  // At most 16 frames are kept, spread evenly: of 40, frame i of the result is i * 40 / 16 rounded
  // down, so 0, 2, 5, 7 and on to 37. The total time is kept: 40 * 50 ms over 16 frames is 125 ms.
  const Case cases[] = {
      {"three.gif", {0, 1, 2}, 30},  // 20 ms each, 60 / 3 = 20, raised to 30
      {"forty.gif", {0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30, 32, 35, 37}, 125},
      {"ten.gif", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100},
      {"one.gif", {0}, 30},
      // 20, 30, 20 (0 counts 20), 40 per group of four: 110 * 4 / 16 = 27, raised to 30.
      {"fast.gif", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 30},
  };
  for (const auto& c : cases) {
    auto d = decode_image_frames(w.read(c.file));
    ASSERT_TRUE(d) << c.file << ": " << d.error().message();
    std::vector<int> levels;
    // The red byte of the top left pixel is the grey level, which is the index the frame had in
    // the file.
    for (const auto& f : d->frames) levels.push_back(f.pixels[0]);
    EXPECT_EQ(levels, c.levels) << c.file;
    EXPECT_EQ(d->delay, c.delay) << c.file;
  }
  // The palette reads the first frame of an animation only.
  auto first = build_try_on_palette(w.read("forty.gif"));
  ASSERT_TRUE(first);
  // Frame 0 is pure black and each later frame is lighter, so reading a further frame would show
  // up as a lighter colour here.
  EXPECT_EQ(*first, (std::array<std::string, 3>{"#000000", "#000000", "#000000"}));

  // Too many frames are an error, not a reason to thin them out as with the 40 above: 1100 is over
  // the limit of 1024.
  auto many = decode_image_frames(w.read("many.gif"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "the GIF has more than 1024 frames");

  auto composed = decode_image_frames(w.read("compose.gif"));
  ASSERT_TRUE(composed);
  ASSERT_EQ(composed->frames.size(), 2u);
  const Frame& second = composed->frames[1];
  // The second frame must come out as the full 6 x 6 picture, with the red of the first frame
  // around the blue square, even where the file stores only the changed part.
  EXPECT_EQ(second.width, 6u);
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) {
      const bool blue = x >= 2 && x < 4 && y >= 2 && y < 4;
      EXPECT_EQ(at(second, x, y)[0], blue ? 0 : 255) << x << "," << y;
      EXPECT_EQ(at(second, x, y)[2], blue ? 255 : 0) << x << "," << y;
      EXPECT_EQ(at(second, x, y)[3], 255);
    }
}

TEST(TryonDecode, StillFormatsAndFailures) {
  const auto& w = work();
  w.python(R"(
im = Image.new("RGBA", (5, 3), (200, 100, 50, 128))
im.putpixel((0, 0), (10, 20, 30, 255))
im.save(os.path.join(OUT, "a.png"))
im.save(os.path.join(OUT, "a.webp"), lossless=True)
im.save(os.path.join(OUT, "a.tiff"))
im.convert("RGB").save(os.path.join(OUT, "a.jpg"), quality=100)
Image.new("RGB", (9000, 1)).save(os.path.join(OUT, "wide.png"))
Image.new("RGB", (2, 2)).save(os.path.join(OUT, "a.bmp"))
)");
  // The same picture in four formats has to decode alike. A still has one frame and a delay of
  // 100, unlike the one-frame GIF above, which gets 30.
  for (const char* name : {"a.png", "a.webp", "a.tiff", "a.jpg"}) {
    auto d = decode_image_frames(w.read(name));
    ASSERT_TRUE(d) << name << ": " << d.error().message();
    ASSERT_EQ(d->frames.size(), 1u);
    EXPECT_EQ(d->delay, 100u);
    const Frame& f = d->frames[0];
    EXPECT_EQ(f.width, 5u);
    EXPECT_EQ(f.height, 3u);
    // JPEG is lossy and has no alpha, so its colours get a wider tolerance and its alpha must read
    // 255. Pillow's conversion to RGB drops the alpha without blending, so the colour to expect
    // stays 200, 100, 50.
    const bool jpeg = std::string(name) == "a.jpg";
    const int tol = jpeg ? 12 : 2;
    EXPECT_NEAR(at(f, 3, 1)[0], 200, tol) << name;
    EXPECT_NEAR(at(f, 3, 1)[1], 100, tol) << name;
    EXPECT_NEAR(at(f, 3, 1)[2], 50, tol) << name;
    EXPECT_EQ(at(f, 3, 1)[3], jpeg ? 255 : 128) << name;
  }
  // A GIF header and logical screen with no frame at all.
  Bytes truncated_png = w.read("a.png");
  // The PNG signature and header chunk take 8 + 25 = 33 bytes, so a cut at 40 leaves the
  // dimensions readable and the pixel data gone.
  truncated_png.resize(40);
  // The screen size is 1 x 1, stored low byte first, and the closing ';' is the GIF trailer, so
  // the stream is complete but holds no picture.
  const Bytes empty_gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  struct Bad {
    Bytes bytes;
    std::string message;  // empty: any text
  };
  // These fail for different reasons: no image at all, a format that is not accepted, a side of
  // 9000 pixels, a cut file and a large GIF screen (0x88, 0x13 is 0x1388 = 5000). Only the empty
  // GIF has a fixed text; for the others some message is enough.
  const Bad bad[] = {
      {empty_gif, "empty gif"},
      {Bytes{'h', 'e', 'l', 'l', 'o'}, ""},
      {w.read("a.bmp"), ""},
      {w.read("wide.png"), ""},
      {truncated_png, ""},
      {Bytes{'G', 'I', 'F', '8', '9', 'a', 0x88, 0x13, 0x88, 0x13, 0, 0, 0, ';'},
       ""},  // 5000 x 5000
  };
  for (const auto& b : bad) {
    auto d = decode_image_frames(b.bytes);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), AppError::Kind::Other);
    EXPECT_FALSE(d.error().message().empty());
    if (!b.message.empty()) {
      EXPECT_EQ(d.error().message(), b.message);
    }
  }
  // The decoder's error must pass through rendering with its text unchanged, and the kind `Other`
  // reads as "unknown".
  auto r = render_try_on_item("arrow", empty_gif, 32, HotspotRule::TopLeft);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "empty gif");
  EXPECT_EQ(std::string(r.error().kind_text()), "unknown");
}

TEST(TryonHotspot, Rules) {
  // Draws the given points on a transparent square; the alpha can be set to test the limit at
  // which a pixel counts.
  auto canvas = [](std::uint32_t px, std::vector<std::pair<std::uint32_t, std::uint32_t>> pts,
                   std::uint8_t alpha = 255) {
    Frame f = solid(px, px, {0, 0, 0, 0});
    for (auto [x, y] : pts) put(f, x, y, {1, 2, 3, alpha});
    return f;
  };
  using R = HotspotRule;
  // A float, so that the expected hotspots below are fractions of the side and not integer
  // quotients.
  const float px = 32;
  struct Case {
    Frame f;
    R rule;
    std::array<float, 2> hot;
  };
  // Eleven pixels in row 3 with their middle at x = 15. The extra pixel at (0, 9) lies lower and
  // further left, and must not pull the result of the top rule.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> top_row;
  for (std::uint32_t x = 10; x <= 20; ++x) top_row.push_back({x, 3});
  top_row.push_back({0, 9});
  // In the first case both points are 5 away from the corner and the upper one wins. The centre
  // rule takes the middle of the bounding box, not the mean of the points: y runs from 2 to 20, so
  // 11, where the mean would be 9.33. Alpha 70 doesn't count and leaves the result at (0, 0); 71
  // does.
  const Case cases[] = {
      {canvas(32, {{5, 0}, {0, 5}}), R::TopLeft, {5 / px, 0}},
      {canvas(32, {{7, 9}, {3, 4}, {30, 1}}), R::TopLeft, {3 / px, 4 / px}},
      {canvas(32, top_row), R::Top, {15 / px, 3 / px}},
      {canvas(32, {{0, 31}}), R::BottomLeft, {0, 31 / px}},
      // Equal distance from the bottom-left corner: the upper pixel wins.
      {canvas(32, {{0, 30}, {1, 31}}), R::BottomLeft, {0, 30 / px}},
      {canvas(32, {{4, 6}, {10, 20}, {7, 2}}), R::Center, {7 / px, 11 / px}},
      {canvas(32, {{5, 5}}, 70), R::TopLeft, {0, 0}},
      {canvas(32, {{5, 5}}, 71), R::TopLeft, {5 / px, 5 / px}},
  };
  for (const auto& c : cases) {
    auto hot = find_hotspot(c.f, c.rule);
    EXPECT_FLOAT_EQ(hot[0], c.hot[0]) << int(c.rule);
    EXPECT_FLOAT_EQ(hot[1], c.hot[1]) << int(c.rule);
  }
  // With no pixel that counts, each of the rules falls back to the top left corner.
  for (R rule : {R::TopLeft, R::Top, R::BottomLeft, R::Center})
    EXPECT_EQ(find_hotspot(canvas(32, {}), rule), (std::array<float, 2>{0, 0}));
  EXPECT_FALSE(is_opaque_pixel(canvas(4, {{1, 1}}, 70), 1, 1));
  EXPECT_TRUE(is_opaque_pixel(canvas(4, {{1, 1}}, 71), 1, 1));
}

TEST(TryonRender, SizesFramesHotspotAndJson) {
  // An opaque 10 x 4 bar: at 16 px it is 16 x 6 at y0 = 5.
  const Bytes png = png_of(solid(10, 4, {0, 200, 0, 255}));
  struct Case {
    std::uint32_t px, side;
  };
  // The requested size is held between 16 and 256, so 0 and 8 both give 16, and 1000 gives 256.
  for (const Case& c : {Case{0, 16}, Case{8, 16}, Case{16, 16}, Case{1000, 256}}) {
    auto r = render_try_on_item("k", png, c.px, HotspotRule::TopLeft);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->frames.size(), 1u);
    EXPECT_EQ(r->delay, 100u);
    auto f = frame_of_data_url(r->frames[0]);
    EXPECT_EQ(f.width, c.side);
    EXPECT_EQ(f.height, c.side);
  }
  auto r = render_try_on_item("arrow", png, 16, HotspotRule::Center);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "arrow");
  // The bar fills columns 0 to 15 and rows 5 to 10, so both middles are 7.5; the hotspot is stored
  // as a fraction of the side.
  EXPECT_FLOAT_EQ(r->hot[0], 7.5f / 16);
  EXPECT_FLOAT_EQ(r->hot[1], 7.5f / 16);  // rows 5..10
  auto f = frame_of_data_url(r->frames[0]);
  // Rows 4 and 11 are the first empty ones on either side of the bar, so these four reads pin both
  // of its edges.
  EXPECT_EQ(at(f, 0, 4)[3], 0);
  EXPECT_EQ(at(f, 0, 5)[3], 255);
  EXPECT_EQ(at(f, 15, 10)[1], 200);
  EXPECT_EQ(at(f, 15, 11)[3], 0);

  TryonFrames t{"arrow", {"data:a", "data:b"}, 125, {0.3125f, 0.0f}};
  TryonFrames n{"wait", {}, 30, {std::nanf(""), 0.5f}};
  // The output is compact with a fixed key order. NaN has no form in JSON and becomes null, and
  // whole floats keep their ".0"; 0.3125 is exact in binary, so its digits are certain.
  EXPECT_EQ(tryon_frames_json({t, n}),
            R"([{"key":"arrow","frames":["data:a","data:b"],"delay":125,"hot":[0.3125,0.0]},)"
            R"({"key":"wait","frames":[],"delay":30,"hot":[null,0.5]}])");
  EXPECT_EQ(tryon_frames_json({}), "[]");
  // Texts that need escaping are written as the generic writer writes them.
  TryonFrames odd{"a\"b\\c\n夜", {"x\ty", "data:z"}, 7, {1.0f / 3, 0.1f}};
  // The direct writer and the generic one must agree byte for byte, also in the digits of 1/3 and
  // 0.1, which a float can't hold exactly.
  Record all = Record::array({tryon_frames_record(odd), tryon_frames_record(t)});
  EXPECT_EQ(tryon_frames_json({odd, t}), dump_compact(all));
  EXPECT_EQ(nlohmann::json::parse(tryon_frames_json({odd}))[0]["key"], "a\"b\\c\n夜");
}

TEST(TryonRequestJson, ObjectArrayAndRules) {
  using nlohmann::json;
  // Unknown keys such as "extra" are ignored.
  auto a = parse_tryon_request(
      json::parse(R"({"key":"arrow","url":"https://x/a.png","rule":"bottomleft","extra":1})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rule, HotspotRule::BottomLeft);
  // The array form gives key, url and rule by position.
  auto b = parse_tryon_request(json::parse(R"(["hand","u","center"])"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->key, "hand");
  EXPECT_EQ(b->rule, HotspotRule::Center);
  // Refused are a rule in other letter case, a missing rule, a key that is not a string, an array
  // that is too short and a bare string.
  for (const char* bad : {R"({"key":"a","url":"u","rule":"TopLeft"})", R"({"key":"a","url":"u"})",
                          R"({"key":1,"url":"u","rule":"top"})", R"(["a","u"])", R"("a")"})
    EXPECT_FALSE(parse_tryon_request(json::parse(bad))) << bad;
  auto e = parse_tryon_request(json::parse(R"({"key":"a","url":"u","rule":"left"})"));
  ASSERT_FALSE(e);
  // The message for an unknown rule has to list the accepted names.
  EXPECT_NE(e.error().find("`topleft`, `top`, `bottomleft`, `center`"), std::string::npos);
}

TEST(TryonPalette, StableSortsAndPositions) {
  // Pixels in image order on one row; alpha 255 unless given.
  auto image = [](std::vector<std::array<std::uint8_t, 4>> px) {
    // The image is one row high, so the order of the list is the image order that the ties below
    // depend on.
    Frame f = solid(static_cast<std::uint32_t>(px.size()), 1, {0, 0, 0, 0});
    for (std::uint32_t i = 0; i < px.size(); ++i) put(f, i, 0, px[i]);
    return png_of(f);
  };
  auto colours = [](const Bytes& b) { return build_try_on_palette(b); };

  // The second pixel has alpha 200 and is dropped. One pixel is left, so the three positions all
  // fall on it.
  auto one = colours(image({{255, 136, 0, 255}, {1, 2, 3, 200}}));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::array<std::string, 3>{"#ff8800", "#ff8800", "#ff8800"}));

  // n = 10: chroma 90, 80, ... 0 in image order reversed; brightness order differs.
  std::vector<std::array<std::uint8_t, 4>> ten;
  for (int i = 0; i < 10; ++i)
    ten.push_back({static_cast<std::uint8_t>(10 * i), 0, 0, 255});  // chroma = brightness = 10 i
  // The positions grow with the pixel count: the second colour sits at 15% of the chroma order and
  // the third at 10% of the brightness order, both rounded down. Ten pixels give 1 and 1, the
  // hundred below give 15 and 10.
  auto t = colours(image(ten));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[0], "#5a0000");  // highest chroma
  EXPECT_EQ((*t)[1], "#500000");  // position 1 (1.5 gives 1)
  EXPECT_EQ((*t)[2], "#500000");  // position 1 of the brightness order

  // n = 100 grey pixels: chroma all 0, so colours 1 and 2 keep image order; colour 3 is the
  // brightest, the earliest among equals. Alpha 201 is kept, 200 is not.
  std::vector<std::array<std::uint8_t, 4>> grey;
  for (int i = 0; i < 100; ++i) {
    // Each grey from 0 to 49 occurs twice, so the brightness order contains ties.
    const auto v = static_cast<std::uint8_t>(i % 50);
    grey.push_back({v, v, v, static_cast<std::uint8_t>(201)});
  }
  // If this pixel were kept it would lead the brightness order and move the rest down by one, and
  // position 10 would then be grey 45, not 44.
  grey.push_back({250, 250, 250, 200});
  auto g = colours(image(grey));
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)[0], "#000000");
  EXPECT_EQ((*g)[1], "#0f0f0f");  // position 15
  // Brightness order: 49, 49, 48, 48, ... position 10 is grey 44 (the earlier of the pair).
  EXPECT_EQ((*g)[2], "#2c2c2c");

  // Alpha 200 is just too low and 0 is transparent, so no pixel is left to choose from, which is
  // an error and not a default colour.
  auto none = colours(image({{255, 0, 0, 200}, {0, 0, 0, 0}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no opaque pixels");
  EXPECT_FALSE(colours(Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace ql
