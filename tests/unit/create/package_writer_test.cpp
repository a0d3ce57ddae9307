// The package writer: entry order, the zip fields read back by Python's zipfile, determinism,
// the reuse of the platform's copy, and the size limit at its edge.
#include "skin/package_writer.h"

#include <cstdio>

#include "create/skin_package.h"
#include "skin/content_hash.h"
#include "skin/package.h"
#include "studio_support.h"

namespace app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

skin::StateData state_of(std::uint32_t side, std::size_t frames, std::uint8_t shade) {
  skin::StateData s;
  for (std::size_t k = 0; k < frames; ++k) {
    skin::Frame f;
    f.width = f.height = side;
    for (std::uint32_t i = 0; i < side * side; ++i)
      f.pixels.insert(f.pixels.end(), {shade, static_cast<std::uint8_t>(k * 40), 9, 255});
    s.frames.push_back(std::move(f));
  }
  s.hotspot = {3, 5};
  s.frame_ms = 120;
  return s;
}

json read_back(const std::vector<std::uint8_t>& zip) {
  const auto dir = make_temp_dir("lumetto-zip-");
  const auto path = dir / "skin.zip";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                          "/tests/unit/create/zip_entries.py' '" +
                          path.string() + "'";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  fs::remove_all(dir);
  return json::parse(text, nullptr, false);
}

TEST(PackageWriter, EntriesFieldsAndManifestReadBackIndependently) {
  skin::Skin s;
  s.name = "Neon";
  s.states[skin::CursorRole::kArrow] = state_of(32, 2, 10);
  s.states[skin::CursorRole::kAppStarting] = state_of(32, 1, 20);
  s.states[skin::CursorRole::kHelp] = state_of(32, 1, 30);
  auto zip = skin::write_package_bytes(s);
  ASSERT_TRUE(zip);
  // The same skin gives the same bytes, whatever the time.
  EXPECT_EQ(*skin::write_package_bytes(s), *zip);

  auto r = read_back(*zip);
  ASSERT_TRUE(r.is_object()) << "zipfile could not read the package";
  EXPECT_EQ(r["bad"], nullptr);
  EXPECT_EQ(r["comment"], "");
  std::vector<std::string> names;
  for (const auto& e : r["entries"]) {
    names.push_back(e["name"]);
    EXPECT_EQ(e["method"], e["name"] == "skin.json" ? 8 : 0) << e;
    EXPECT_EQ(e["date"], json::array({1980, 1, 1, 0, 0, 0})) << e;
    EXPECT_EQ(e["mode"], 0100644) << e;
    EXPECT_EQ(e["system"], 3) << e;                  // Unix
    EXPECT_EQ(e["flags"].get<int>() & 0x1, 0) << e;  // not encrypted
    EXPECT_EQ(e["extra"], "") << e;
  }
  // Frames in role order (arrow, help, appStarting); the manifest's states in key order.
  EXPECT_EQ(names, (std::vector<std::string>{"skin.json", "arrow/0.png", "arrow/1.png",
                                             "help/0.png", "appStarting/0.png"}));
  EXPECT_EQ(r["manifest"],
            R"({"format":1,"name":"Neon","states":{"appStarting":{"frames":["appStarting/0.png"],)"
            R"("hotspot":[3,5],"frameMs":120},"arrow":{"frames":["arrow/0.png","arrow/1.png"],)"
            R"("hotspot":[3,5],"frameMs":120},"help":{"frames":["help/0.png"],"hotspot":[3,5],)"
            R"("frameMs":120}}})");

  // And the reader takes what the writer wrote.
  const auto dir = make_temp_dir("lumetto-read-");
  auto back = skin::read_skin_set(*zip, dir / "x");
  fs::remove_all(dir);
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(back->states, s.states);
}

TEST(PackageWriter, SizeLimitAtItsEdge) {
  EXPECT_TRUE(check_package_size(41'943'040));
  auto over = check_package_size(41'943'041);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "the set is too large (40 MB, max 40 MB)");
  EXPECT_EQ(check_package_size(43'000'000).error().message(),
            "the set is too large (41 MB, max 40 MB)");
}

class WriteSkinPackageTest : public StudioTest {
 protected:
  std::expected<PackagedDraft, ql::AppError> package(const std::string& name) {
    return write_skin_package(*state, name, "", {});
  }
};

TEST_F(WriteSkinPackageTest, ThePlatformsCopyIsReusedOnlyForTheSameStates) {
  state->draft.skin.states[skin::CursorRole::kArrow] = state_of(32, 1, 50);
  // Without an upload id the draft is always packaged, even with a matching hash.
  state->synced = SyncedHash{state->draft.session, skin::skin_content_hash(state->draft.skin)};
  auto p = package("A");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->package);
  EXPECT_EQ(p->revision, 1u);  // the name changed

  state->draft.id = "up1";
  p = package("B");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->package);  // only the name changed
  EXPECT_EQ(p->name, "B");
  // A blank name is still refused when nothing is packaged.
  auto blank = package("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "name is empty");

  state->draft.skin.states[skin::CursorRole::kArrow].hotspot = {1, 1};
  p = package("B");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->package);
  // A hash of another session never matches.
  state->synced = SyncedHash{state->draft.session + 1, p->sha256};
  EXPECT_TRUE(package("B")->package);

  // Validation failures leave the metadata step applied.
  state->draft.skin.states.clear();
  auto bad = package("C");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "the normal (arrow) cursor is required");
  EXPECT_EQ(state->draft.skin.name, "C");
}

}  // namespace
}  // namespace app::testing
