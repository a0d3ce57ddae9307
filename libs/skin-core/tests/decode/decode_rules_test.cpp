// The rules around the decoders: extensions, the choice of decoder, size refusal and the
// spreading of long animations.
#include <gtest/gtest.h>

#include "skin/decode.h"

namespace {

// Pins how file names turn into extensions, how decode_cursor_file chooses between refusing and
// decoding, and how resample_frames thins an animation. The extension tests work on names alone.
// The decoder tests pass tiny, empty or zero-filled buffers, so each ends in an error whose key
// shows how far the input got. The resampling tests build one-pixel frames with tagged and read
// the surviving indices back with tags.
TEST(FileExtension, LastSegmentAfterLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"pointer.ANI", "ani"},
      {"a/b.c/readme", ""},
      {".cur", "cur"},
      {"x.tar.gz", "gz"},
      {"dir\\Busy.Cur", "cur"},
      {"name.", ""},
      {"folder/", ""},
      {"noext", ""},
      {"A.PnG", "png"},
      {"c:\\x.y\\z", ""},
      {"mixed/dir\\f.GIF", "gif"},
      {"ü.ÄNI", "Äni"},
  };
  // Both slash kinds end a segment, so a dot in a folder name doesn't count: "c:\x.y\z" has no
  // extension. Lower-casing touches ASCII letters only, which is why "ÄNI" becomes "Äni".
  for (const auto& [name, ext] : cases) EXPECT_EQ(skin::file_extension(name), ext) << name;
}

TEST(FileExtension, ImageExtensions) {
  for (const char* yes : {"a.png", "b.GIF", "c.cur", "d.Ico", "e.ANI", "f/g.h.ani"}) {
    EXPECT_TRUE(skin::is_image_ext(yes)) << yes;
  }
  // A bare "ani" has no dot, "x.ani/" ends in an empty segment, and "pngx" shows that the whole
  // extension must match, not just its start.
  for (const char* no : {"a.jpg", "b.cape", "c.zip", "ani", "x.ani/", "d.inf", "e.pngx"}) {
    EXPECT_FALSE(skin::is_image_ext(no)) << no;
  }
}

TEST(DecodeCursorFile, ExtensionsOutsideTheDecoders) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto jpg = skin::decode_cursor_file(bytes, "JPG");
  ASSERT_FALSE(jpg.has_value());
  EXPECT_EQ(jpg.error().key, "import.unsupported");
  EXPECT_EQ(jpg.error().message, "unsupported file type .jpg");
  EXPECT_EQ(jpg.error().params, (std::map<std::string, std::string>{{"ext", "jpg"}}));

  // Known archive types get their own key and advice to extract first, in place of the general
  // unsupported error.
  for (const char* archive : {"rar", "7z", "TGZ", "bz2", "xz", "tar", "gz"}) {
    auto got = skin::decode_cursor_file(bytes, archive);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().key, "import.archive") << archive;
    EXPECT_EQ(got.error().message, "archives other than .zip are not supported; extract it first");
    EXPECT_TRUE(got.error().params.empty());
  }
  auto empty = skin::decode_cursor_file(bytes, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "unsupported file type .");
}

// "rar" and "jpg" would give other errors if the extension were looked at first, so getting
// import.tooLarge for them proves the order.
TEST(DecodeCursorFile, SizeIsCheckedBeforeTheExtension) {
  std::vector<std::uint8_t> big(skin::kMaxCursorFileBytes + 1, 0);
  for (const char* ext : {"png", "rar", "jpg"}) {
    auto got = skin::decode_cursor_file(big, ext);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().key, "import.tooLarge") << ext;
    EXPECT_EQ(got.error().message, "file is larger than 32 MB");
    EXPECT_EQ(got.error().params, (std::map<std::string, std::string>{{"mb", "32"}}));
  }
  // Exactly at the limit the decoder runs (and refuses the zeros as no PNG).
  big.pop_back();
  auto at_limit = skin::decode_cursor_file(big, "png");
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_EQ(at_limit.error().key, "import.badImage");
}

// Each decoder must cope with zero bytes and report its own key, with the extension in the
// parameters.
TEST(DecodeCursorFile, EmptyInputIsRefusedByEveryDecoder) {
  const std::pair<const char*, const char*> cases[] = {
      {"png", "import.badImage"}, {"gif", "import.badImage"}, {"cur", "import.badCur"},
      {"ico", "import.badCur"},   {"ani", "import.badAni"},
  };
  for (const auto& [ext, key] : cases) {
    auto got = skin::decode_cursor_file({}, ext);
    ASSERT_FALSE(got.has_value()) << ext;
    EXPECT_EQ(got.error().key, key) << ext;
    EXPECT_EQ(got.error().params.at("ext"), ext);
  }
  EXPECT_EQ(skin::decode_cursor_file({}, "ani").error().message, "not a valid .ani file (header)");
  EXPECT_EQ(skin::decode_cursor_file({}, "ico").error().message, "not a valid .cur / .ico file");
}

// Frames tagged by their index in the first pixel's red channel.
std::vector<skin::Frame> tagged(std::size_t n) {
  std::vector<skin::Frame> frames(n);
  // The tag is a single byte, so indices stay distinct only up to 256 frames.
  for (std::size_t i = 0; i < n; ++i) frames[i] = {{std::uint8_t(i), 0, 0, 255}, 1, 1};
  return frames;
}

std::vector<int> tags(const std::vector<skin::Frame>& frames) {
  std::vector<int> out;
  for (const auto& f : frames) out.push_back(f.pixels[0]);
  return out;
}

TEST(ResampleFrames, EvenSpreadAndLengthKept) {
  // One frame over the limit of 24 drops just the last. The 250 ms total is shared among the kept
  // frames, 250 / 24 = 10 in whole milliseconds.
  auto r25 = skin::resample_frames(tagged(25), std::vector<std::uint32_t>(25, 10));
  std::vector<int> first24(24);
  for (int i = 0; i < 24; ++i) first24[i] = i;
  EXPECT_EQ(tags(r25.frames), first24);
  EXPECT_EQ(r25.frame_ms, 250u / 24);

  auto r30 = skin::resample_frames(tagged(30), std::vector<std::uint32_t>(30, 100));
  std::vector<int> kept;
  for (int i = 0; i < 30; ++i) {
    // The kept indices equal i * 30 / 24 rounded down: i = 3 gives 3 and i = 4 gives 5, so every
    // fifth frame goes. The total of 3000 ms over 24 frames makes 125 ms each.
    if (i % 5 != 4) kept.push_back(i);  // 4, 9, 14, 19, 24 and 29 dropped
  }
  EXPECT_EQ(tags(r30.frames), kept);
  EXPECT_EQ(r30.frame_ms, 125u);

  auto one = skin::resample_frames(tagged(1), {40});
  EXPECT_EQ(tags(one.frames), std::vector<int>{0});
  EXPECT_EQ(one.frame_ms, 40u);

  // With no frames there is no total to divide, and the result falls back to 100 ms.
  auto none = skin::resample_frames({}, {});
  EXPECT_TRUE(none.frames.empty());
  EXPECT_EQ(none.frame_ms, 100u);

  // Durations near the 32-bit limit are summed without wrapping.
  auto big = skin::resample_frames(tagged(3), {0xffffffffu, 0xffffffffu, 0xffffffffu});
  // The sum is 12,884,901,885, which needs more than 32 bits; divided by 3 it is 0xffffffff again,
  // while a wrapped sum would give 1,431,655,764.
  EXPECT_EQ(big.frame_ms, 0xffffffffu);
}

}  // namespace
