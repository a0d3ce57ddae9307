// Generated .cape files, XML and binary, against what their manifest entries expect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../decode/fixture_dir.h"
#include "skin/cape.h"
#include "skin/import.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs generated capes through skin::import_files and skin::read_cape and holds the outcome
// against a JSON manifest. The suite generates its fixtures once, keeps their directory in the
// static dir_ and deletes it at the end; with no directory, SetUp skips each test. A manifest
// entry with "ext" goes through whole-file import alone, while the others go through both routes,
// which must agree. Skins that were read successfully pass to expect_skin. A second test compares
// the XML and binary forms of one cape directly, without the manifest.
class CapeFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = skin_test::generate_fixtures("make_cape_fixtures.py"); }
  static void TearDownTestSuite() {
    if (dir_) fs::remove_all(*dir_);
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "/usr/bin/python3 with PIL is needed for these fixtures";
  }
  static std::optional<fs::path> dir_;
};
std::optional<fs::path> CapeFixtures::dir_;

void expect_skin(const skin::Skin& s, const json& x) {
  if (x.contains("name")) {
    EXPECT_EQ(s.name, x["name"].get<std::string>());
  }
  if (x.contains("author")) {
    EXPECT_EQ(s.author, x["author"].get<std::string>());
  }
  EXPECT_TRUE(s.description.empty());
  EXPECT_TRUE(s.tags.empty());
  std::vector<std::string> keys;
  for (const auto& [role, st] : s.states) keys.emplace_back(skin::role_key(role));
  std::vector<std::string> want;
  for (const auto& [k, v] : x["states"].items()) want.push_back(k);
  // Both lists are sorted because the skin's states and the JSON object may iterate in different
  // orders. Once they match, the lookups by role in the loop below cannot miss.
  std::sort(keys.begin(), keys.end());
  std::sort(want.begin(), want.end());
  ASSERT_EQ(keys, want);

  for (const auto& [key, sx] : x["states"].items()) {
    SCOPED_TRACE(key);
    const skin::StateData& st = s.states.at(*skin::parse_role_key(key));
    // This stops the helper before frames[0] or colors[i] is indexed with a wrong count.
    ASSERT_EQ(st.frames.size(), sx["frames"].get<std::size_t>());
    EXPECT_EQ(st.frames[0].width, sx["size"].get<std::uint32_t>());
    EXPECT_EQ(st.hotspot.x, sx["hotspot"][0].get<std::uint32_t>());
    EXPECT_EQ(st.hotspot.y, sx["hotspot"][1].get<std::uint32_t>());
    EXPECT_EQ(st.frame_ms, sx["frameMs"].get<std::uint32_t>());
    if (sx.contains("colors")) {
      for (std::size_t i = 0; i < st.frames.size(); ++i) {
        // Only the first pixel of a frame is compared, as four channel values, so "colors" holds
        // one entry per frame.
        const auto& p = st.frames[i].pixels;
        const std::vector<int> got{p[0], p[1], p[2], p[3]};
        EXPECT_EQ(got, sx["colors"][i].get<std::vector<int>>()) << "frame " << i;
      }
    }
  }
}

TEST_F(CapeFixtures, EveryCapeReadsAsItsManifestSays) {
  std::ifstream in(*dir_ / "manifest.json");
  const json manifest = json::parse(in);
  // Without a minimum, an empty manifest would let the loop pass without checking anything.
  ASSERT_GT(manifest.size(), 10u);
  for (const json& entry : manifest) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    const auto data = skin_test::read_bytes(*dir_ / entry["file"].get<std::string>());
    if (entry.contains("ext")) {
      const auto got = skin::import_files(data, entry["ext"].get<std::string>());
      if (entry.contains("error")) {
        ASSERT_FALSE(got.has_value());
        const skin::ImportError e = skin::to_import_error(got.error());
        EXPECT_EQ(e.key, entry["error"]["key"].get<std::string>());
        EXPECT_EQ(e.message, entry["error"]["message"].get<std::string>());
      } else {
        ASSERT_TRUE(got.has_value()) << skin::to_import_error(got.error()).message;
        expect_skin(*got, entry["expect"]);
      }
      continue;
    }
    // The whole-file import and the reader itself give the same answer.
    const auto via_import = skin::import_files(data, "CAPE");
    const auto got = skin::read_cape(data);
    // Once both routes are known to succeed or fail together, via_import can be dereferenced, or
    // asked for its error, wherever got can.
    ASSERT_EQ(got.has_value(), via_import.has_value());
    if (entry.contains("error")) {
      const json& e = entry["error"];
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().key, e["key"].get<std::string>());
      if (e.contains("message")) {
        EXPECT_EQ(got.error().message, e["message"].get<std::string>());
      }
      // A "prefix" entry pins only the start of the message and leaves its tail free.
      if (e.contains("prefix")) {
        EXPECT_TRUE(got.error().message.starts_with(e["prefix"].get<std::string>()))
            << got.error().message;
      }
      if (got.error().key == "import.badCape") {
        EXPECT_TRUE(got.error().params.empty());
      }
      // The reader's error is wrapped as an ImportFailure, so the comparison covers the whole
      // failure and not just its key.
      EXPECT_EQ(via_import.error(), skin::ImportFailure(got.error()));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().key << ": " << got.error().message;
    expect_skin(*got, entry["expect"]);
    EXPECT_EQ(*via_import, *got);
  }
}

TEST_F(CapeFixtures, XmlAndBinaryFormsGiveTheSameSkin) {
  const auto xml = skin::read_cape(skin_test::read_bytes(*dir_ / "neon_xml.cape"));
  const auto bin = skin::read_cape(skin_test::read_bytes(*dir_ / "neon_binary.cape"));
  ASSERT_TRUE(xml.has_value());
  ASSERT_TRUE(bin.has_value());
  EXPECT_EQ(*xml, *bin);
}

}  // namespace
