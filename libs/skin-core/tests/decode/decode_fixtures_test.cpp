// Every generated cursor file against what its manifest entry expects, with the pixels
// compared to Pillow's decoding of the same file where Pillow reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "fixture_dir.h"
#include "skin/decode.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Decodes generated cursor files with skin::decode_cursor_file and checks them against a manifest,
// an icotool listing and deliberate damage. The suite generates the files once into the directory
// held by the static dir_ and removes it at the end; without that directory, SetUp skips each
// test. In the manifest test an entry ends either in an expected error or in checks of frames,
// timing and hotspot, followed by pixel checks through expect_same_pixels or expect_solid when the
// entry supplies data for them. The damage test reuses the same files but asks only for general
// guarantees, not particular results.
class DecodeFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = skin_test::generate_fixtures("make_decode_fixtures.py"); }
  static void TearDownTestSuite() {
    if (dir_) fs::remove_all(*dir_);
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "/usr/bin/python3 with PIL is needed for these fixtures";
  }
  static std::optional<fs::path> dir_;
};
std::optional<fs::path> DecodeFixtures::dir_;

// Alpha must agree everywhere; colour only where a pixel is not fully transparent.
void expect_same_pixels(const skin::Frame& f, const std::vector<std::uint8_t>& ref,
                        const std::string& what) {
  // Equal sizes are required first, since the loop indexes both buffers by the length of ref.
  ASSERT_EQ(f.pixels.size(), ref.size()) << what;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < ref.size(); i += 4) {
    const bool same = f.pixels[i + 3] == ref[i + 3] &&
                      (ref[i + 3] == 0 || (f.pixels[i] == ref[i] && f.pixels[i + 1] == ref[i + 1] &&
                                           f.pixels[i + 2] == ref[i + 2]));
    // bad counts each differing pixel, but only the first three are printed, so a wholly wrong
    // image doesn't flood the log. The increment sits behind !same, so matching pixels leave it
    // alone.
    if (!same && bad++ < 3) {
      // The byte offset becomes a pixel number and then a position: in a frame 16 wide, i = 68
      // gives p = 17, which is pixel (1, 1).
      const std::size_t p = i / 4;
      ADD_FAILURE() << what << ": pixel (" << p % f.width << ", " << p / f.width << ") is "
                    << int(f.pixels[i]) << "," << int(f.pixels[i + 1]) << ","
                    << int(f.pixels[i + 2]) << "," << int(f.pixels[i + 3])
                    << " but the reference has " << int(ref[i]) << "," << int(ref[i + 1]) << ","
                    << int(ref[i + 2]) << "," << int(ref[i + 3]);
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

void expect_solid(const skin::Frame& f, const json& rgba, const std::string& what) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    // This counts channels, not pixels, so one pixel wrong in all four adds 4. Unlike
    // expect_same_pixels, it also compares the colour of fully transparent pixels.
    for (int c = 0; c < 4; ++c) bad += f.pixels[i + c] != rgba[c].get<int>();
  }
  EXPECT_EQ(bad, 0u) << what << " is not the solid colour " << rgba.dump();
}

TEST_F(DecodeFixtures, EveryFileDecodesAsItsManifestSays) {
  std::ifstream in(*dir_ / "manifest.json");
  const json manifest = json::parse(in);
  // A short or empty manifest would otherwise pass with little or nothing checked.
  ASSERT_GT(manifest.size(), 50u);
  for (const json& entry : manifest) {
    const std::string name = entry["name"];
    SCOPED_TRACE(name);
    const auto data = skin_test::read_bytes(*dir_ / entry["file"].get<std::string>());
    const auto got = skin::decode_cursor_file(data, entry["ext"].get<std::string>());

    if (entry.contains("error")) {
      const json& e = entry["error"];
      ASSERT_FALSE(got.has_value()) << "decoded although an error was expected";
      EXPECT_EQ(got.error().key, e["key"].get<std::string>());
      if (e.contains("message")) {
        EXPECT_EQ(got.error().message, e["message"].get<std::string>());
      }
      if (e.contains("prefix")) {
        EXPECT_TRUE(got.error().message.starts_with(e["prefix"].get<std::string>()))
            << got.error().message;
      }
      using Params = std::map<std::string, std::string>;
      // The whole map is compared, so an extra parameter fails just as a missing one does. Each
      // error entry therefore has to carry "params", even if empty.
      EXPECT_EQ(got.error().params, e["params"].get<Params>());
      continue;
    }

    ASSERT_TRUE(got.has_value()) << got.error().key << ": " << got.error().message;
    const json& x = entry["expect"];
    ASSERT_EQ(got->frames.size(), x["frames"].get<std::size_t>());
    EXPECT_EQ(got->frame_ms, x["frameMs"].get<std::uint32_t>());
    // A null hotspot in the manifest means the decoder must report none at all, which differs from
    // a hotspot at (0, 0).
    if (x["hotspot"].is_null()) {
      EXPECT_FALSE(got->hotspot.has_value());
    } else {
      ASSERT_TRUE(got->hotspot.has_value());
      EXPECT_EQ(got->hotspot->x, x["hotspot"][0].get<std::uint32_t>());
      EXPECT_EQ(got->hotspot->y, x["hotspot"][1].get<std::uint32_t>());
    }
    for (std::size_t i = 0; i < got->frames.size(); ++i) {
      const skin::Frame& f = got->frames[i];
      const std::string what = name + " frame " + std::to_string(i);
      EXPECT_EQ(f.width, x["width"].get<std::uint32_t>()) << what;
      EXPECT_EQ(f.height, x["height"].get<std::uint32_t>()) << what;
      // Pixels are four bytes each with no row padding, so a 32x32 frame must hold exactly 4096
      // bytes.
      EXPECT_EQ(f.pixels.size(), std::size_t{f.width} * f.height * 4) << what;
      if (x.contains("reference")) {
        // There must be one reference file per frame, or the index i below could run past the
        // array.
        ASSERT_EQ(x["reference"].size(), got->frames.size());
        expect_same_pixels(f, skin_test::read_bytes(*dir_ / x["reference"][i].get<std::string>()),
                           what);
      }
      if (x.contains("colors")) expect_solid(f, x["colors"][i], what);
    }
  }
}

// icotool reads the same directory: the entry we decode is its largest, the last among
// equal sizes, with that entry's hotspot.
TEST_F(DecodeFixtures, ChosenCurEntryMatchesIcotoolListing) {
  const fs::path listing = *dir_ / "cur_three.icotool";
  if (!fs::exists(listing)) GTEST_SKIP() << "icotool is not installed";
  std::ifstream in(listing);
  const std::regex line(R"(--width=(\d+) --height=(\d+).*--hotspot-x=(\d+) --hotspot-y=(\d+))");
  std::uint64_t best_area = 0;
  std::uint32_t w = 0, h = 0, hx = 0, hy = 0;
  for (std::string s; std::getline(in, s);) {
    std::smatch m;
    // A line the pattern can't read fails the test instead of being passed over, which could hide
    // the largest entry.
    ASSERT_TRUE(std::regex_search(s, m, line)) << s;
    const std::uint32_t mw = std::stoul(m[1]), mh = std::stoul(m[2]);
    // With >= a later entry of equal area replaces an earlier one: of two 32x32 entries, 1024 >=
    // 1024 picks the second. The hotspot is taken along with the size, so the four values always
    // belong to one entry.
    if (std::uint64_t{mw} * mh >= best_area) {
      best_area = std::uint64_t{mw} * mh;
      w = mw;
      h = mh;
      hx = std::stoul(m[3]);
      hy = std::stoul(m[4]);
    }
  }
  // Still zero here would mean that the listing had no usable line and there is nothing to compare
  // with.
  ASSERT_GT(best_area, 0u);
  const auto got = skin::decode_cursor_file(skin_test::read_bytes(*dir_ / "cur_three.cur"), "cur");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->frames[0].width, w);
  EXPECT_EQ(got->frames[0].height, h);
  ASSERT_TRUE(got->hotspot.has_value());
  EXPECT_EQ(got->hotspot->x, hx);
  EXPECT_EQ(got->hotspot->y, hy);
}

// Cut and corrupted copies of every fixture: each decode ends in a value that keeps the
// decoder's promises or in an error with a key, never in a crash.
TEST_F(DecodeFixtures, DamagedFilesFailCleanly) {
  std::ifstream in(*dir_ / "manifest.json");
  const json manifest = json::parse(in);
  for (const json& entry : manifest) {
    const auto data = skin_test::read_bytes(*dir_ / entry["file"].get<std::string>());
    // Each file is decoded 24 times below, so large ones are left out to bound the work.
    if (data.size() > 200'000) continue;
    const std::string ext = entry["ext"];
    SCOPED_TRACE(entry["name"].get<std::string>());
    for (int k = 1; k <= 12; ++k) {
      // Keeps k thirteenths of the file: of 1300 bytes, 100 for k = 1 and 1200 for k = 12, so a
      // non-empty file is never kept whole.
      std::vector<std::uint8_t> cut(data.begin(), data.begin() + data.size() * k / 13);
      std::vector<std::uint8_t> flipped = data;
      // Start and stride both depend on k, so each round hits another pattern: bytes 1, 9, 17 for
      // k = 1, and 12, 31, 50 for k = 12. XOR with a non-zero value changes each byte it touches.
      for (std::size_t i = k; i < flipped.size(); i += 7 + k) flipped[i] ^= 0x5a;
      for (const auto* bytes : {&cut, &flipped}) {
        const auto got = skin::decode_cursor_file(*bytes, ext);
        // Damage may still leave a decodable file, so either outcome is accepted; an error only
        // has to name its key.
        if (!got) {
          EXPECT_FALSE(got.error().key.empty());
          continue;
        }
        EXPECT_GE(got->frames.size(), 1u);
        // 24 is the most frames a decode may return, however many the damaged header claims.
        EXPECT_LE(got->frames.size(), 24u);
        for (const auto& f : got->frames) {
          EXPECT_EQ(f.pixels.size(), std::size_t{f.width} * f.height * 4);
        }
      }
    }
  }
}

}  // namespace
