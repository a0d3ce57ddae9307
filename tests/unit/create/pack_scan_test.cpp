// Pack scan and apply through the router: Windows pack folders as file bundles, a zip with GBK
// names, a cape; the x-ext and bundle rules; picks in both forms and both modes.
#include "studio_support.h"

namespace app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sends packs through the router as raw bodies. The fixture folder is built once for the suite and
// only read by the tests, while the draft under test comes from StudioTest.
class PackScanTest : public StudioTest {
 protected:
  static void SetUpTestSuite() { fx = new fs::path(make_studio_fixtures()); }
  static void TearDownTestSuite() {
    fs::remove_all(*fx);
    delete fx;
  }
  json scan(std::vector<std::uint8_t> body, const std::string& ext) {
    return ok(raw("draft_scan_pack", std::move(body), {{"x-ext", ext}}));
  }
  std::string scan_failure(std::vector<std::uint8_t> body, const std::string& ext) {
    return failure(raw("draft_scan_pack", std::move(body), {{"x-ext", ext}}));
  }
  // The proposal as role -> file name.
  static std::map<std::string, std::string> proposed(const json& s) {
    std::map<std::string, std::string> out;
    // A proposal entry holds an index into the files list, which is resolved to a name here. A
    // role without a proposal has no entry in the map.
    for (const auto& p : s["proposal"]) out[p["state"]] = s["files"][p["file"].get<int>()]["name"];
    return out;
  }
  static inline fs::path* fx = nullptr;
};

TEST_F(PackScanTest, WindowsPackFoldersInEitherInfEncoding) {
  // Both folders have to give the same proposal, so the encoding of the inf file must make no
  // difference.
  for (const char* folder : {"winpack_utf16", "winpack_gbk"}) {
    auto s = scan(bundle_of_folder(*fx / folder), "files");
    SCOPED_TRACE(folder);
    // The maps are compared whole, so an extra proposed role fails the test just as a missing one
    // does.
    const std::map<std::string, std::string> want = {{"arrow", "正常.ani"},
                                                     {"help", "求助.cur"},
                                                     {"appStarting", "后台.ani"},
                                                     {"wait", "忙.ani"},
                                                     {"hand", "hand.cur"}};
    EXPECT_EQ(proposed(s), want);
    // The inf assigns the other four roles; hand is matched by its file name.
    for (const auto& p : s["proposal"])
      EXPECT_EQ(p["via"], p["state"] == "hand" ? "name" : "inf") << p;
    // Keyed by name, so that the checks do not depend on the order of the files.
    std::map<std::string, json> files;
    for (const auto& f : s["files"]) files[f["name"]] = f;
    // Names lose their folder; a decoded file has a 64 px preview, a failed one its error.
    ASSERT_TRUE(files.count("后台.ani"));
    EXPECT_EQ(files["后台.ani"]["frames"], 2);
    EXPECT_EQ(files["后台.ani"]["size"], 48);
    EXPECT_TRUE(
        files["后台.ani"]["preview"].get<std::string>().starts_with("data:image/png;base64,"));
    EXPECT_EQ(files["后台.ani"]["error"], nullptr);
    ASSERT_TRUE(files.count("corrupt.cur"));
    // A cursor file that fails to decode stays in the list with zero frames and its error, and
    // does not fail the scan.
    EXPECT_EQ(files["corrupt.cur"]["frames"], 0);
    EXPECT_EQ(files["corrupt.cur"]["size"], 0);
    EXPECT_EQ(files["corrupt.cur"]["preview"], nullptr);
    EXPECT_TRUE(files["corrupt.cur"]["error"].is_string());
    // A file that is no cursor is left out of the list altogether, unlike the corrupt one.
    EXPECT_FALSE(files.count("readme.txt"));
    // This lists the states the draft already has, none at this point.
    EXPECT_EQ(s["existing"], json::array());
  }
  // The scan changes no state and no revision.
  EXPECT_EQ(state->draft.revision, 0u);
  // The scan is kept with the draft, where draft_apply_pack looks for it.
  EXPECT_TRUE(state->draft.pending_pack);
}

TEST_F(PackScanTest, ZipWithGbkNamesAndCapeAreScannedAsOneFile) {
  // The upper-case extension is accepted as zip.
  auto s = scan(read_file_bytes(*fx / "gbk.zip"), "ZIP");
  EXPECT_EQ(proposed(s)["arrow"], "正常.ani");
  EXPECT_EQ(proposed(s)["wait"], "忙.ani");
  auto c = scan(read_file_bytes(*fx / "set.cape"), "cape");
  EXPECT_EQ(c["name"], "Cape Set");
  ASSERT_EQ(c["proposal"].size(), 2u);
  EXPECT_EQ(c["proposal"][0]["via"], "cape");
}

TEST_F(PackScanTest, ExtensionsAndBundleFramingAreChecked) {
  const std::vector<std::pair<std::string, std::string>> exts = {
      {"7z", "archives other than .zip are not supported; extract it first"},
      {"rar", "archives other than .zip are not supported; extract it first"},
      {"png", "unsupported file type .png"},
      {"", "unsupported file type ."},
  };
  for (const auto& [ext, message] : exts) EXPECT_EQ(scan_failure({1, 2}, ext), message) << ext;
  // A missing x-ext header is treated like an empty one.
  EXPECT_EQ(failure(raw("draft_scan_pack", {1}, {})), "unsupported file type .");

  std::vector<std::uint8_t> one;
  // A well-formed bundle of one entry, to which stray bytes are added below.
  bundle_entry(one, "a.txt", {1});
  std::vector<std::uint8_t> long_name;
  // An entry is a 4-byte name length, the name, a 4-byte data size and the data. This body has
  // room for all 1025 name bytes and a size field, so it does not simply end inside the name.
  put_u32(long_name, 1025);
  long_name.resize(4 + 1025 + 4, 'a');
  std::vector<std::uint8_t> trailing = one;
  // Two bytes after the last entry are too few for another length field, so they cannot be read as
  // an entry.
  trailing.insert(trailing.end(), {0, 0});
  std::vector<std::uint8_t> bad_utf8;
  // The byte 0xff cannot occur in UTF-8.
  bundle_entry(bad_utf8, "\xff.cur", {1});
  for (const auto& body : {long_name, trailing, bad_utf8, std::vector<std::uint8_t>{5, 0}})
    EXPECT_EQ(scan_failure(body, "files"), "malformed file bundle");

  std::vector<std::uint8_t> many;
  // One entry over the limit, all of them empty, so that only the count can be at fault.
  for (int i = 0; i < 257; ++i) bundle_entry(many, "f" + std::to_string(i) + ".txt", {});
  EXPECT_EQ(scan_failure(many, "files"), "more than 256 files");
  // An entry's declared size is checked before its data: a .cur over 32 MiB, a .zip may be
  // bigger.
  std::vector<std::uint8_t> big;
  put_u32(big, 7);
  big.insert(big.end(), {'b', 'i', 'g', '.', 'c', 'u', 'r'});
  // 32 MiB is 33554432 bytes, so this declares one byte more, with no data behind it.
  put_u32(big, 33554433);
  EXPECT_EQ(scan_failure(big, "files"), "file is larger than 32 MB");
  // The name starts at offset 4, so offsets 8 to 10 hold its extension. As a .zip the declared
  // size is allowed, and the scan fails only later, because the data is not there.
  big[8] = 'z', big[9] = 'i', big[10] = 'p';
  EXPECT_EQ(scan_failure(big, "files"), "malformed file bundle");
  EXPECT_EQ(scan_failure({}, "files").substr(0, 2), "no");  // the importer's noCursors text
  // A failed scan leaves an earlier pending pack in place.
  scan(read_file_bytes(*fx / "set.cape"), "cape");
  scan_failure({}, "files");
  ASSERT_TRUE(state->draft.pending_pack);
  EXPECT_EQ(state->draft.pending_pack->name, "Cape Set");
}

TEST_F(PackScanTest, ZipBodyLimitIsTestedBeforeAnythingIsRead) {
  // Exactly 160 MiB of zeros. It still fails, as it is no zip, but not with the size message; one
  // more byte brings that message.
  std::vector<std::uint8_t> body(167772160);
  EXPECT_NE(scan_failure(body, "zip"), "file is larger than 160 MB");
  body.push_back(0);
  EXPECT_EQ(scan_failure(body, "zip"), "file is larger than 160 MB");
  // One byte over 32 MiB: a cape has a lower limit than a zip.
  body.resize(33554433);
  EXPECT_EQ(scan_failure(body, "cape"), "file is larger than 32 MB");
}

TEST_F(PackScanTest, ApplyReplacesOrFillsAndFailuresKeepThePack) {
  // Nothing has been scanned yet, so there is no pending pack to apply.
  EXPECT_EQ(failure(call("draft_apply_pack", {{"picks", json::array()}, {"merge", false}})),
            "nothing to import");
  auto s = scan(bundle_of_folder(*fx / "winpack_utf16"), "files");
  // Indices as the page's JSON carries them: unsigned numbers.
  std::map<std::string, std::uint64_t> index;
  for (std::size_t i = 0; i < s["files"].size(); ++i) index[s["files"][i]["name"]] = i;

  struct Bad {
    json picks;
    std::string message;
  };
  // Each case breaks one rule: no arrow among the picks, an index beyond the list, one state
  // picked twice. None may use up the pack, because the cases after it need it.
  const std::vector<Bad> bad = {
      {json::array({json::array({"help", index["求助.cur"]})}),
       "the normal (arrow) cursor is required"},
      {json::array({json::array({"arrow", 99u})}), "no file #99"},
      {json::array(
           {json::array({"arrow", index["正常.ani"]}), json::array({"arrow", index["hand.cur"]})}),
       "arrow is assigned twice"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(failure(call("draft_apply_pack", {{"picks", b.picks}, {"merge", false}})), b.message);
  // Picking a file that did not decode has to fail with some message; its wording is left open
  // here.
  EXPECT_NE(failure(call("draft_apply_pack",
                         {{"picks", json::array({json::array({"arrow", index["corrupt.cur"]})})},
                          {"merge", false}})),
            "");
  // Undecodable picks fail in the shell, before the job.
  auto a = call("draft_apply_pack",
                {{"picks", json::array({{{"state", "Arrow"}, {"file", 0u}}})}, {"merge", false}});
  ASSERT_EQ(a.kind, Answer::Kind::Failure);
  EXPECT_TRUE(json::parse(a.text).is_string());
  // The pack has survived all five failed applies, so the user can correct the picks without
  // scanning again.
  EXPECT_TRUE(state->draft.pending_pack);
  EXPECT_EQ(state->draft.revision, 0u);

  // Both pick forms do the same.
  auto v =
      ok(call("draft_apply_pack",
              {{"picks", json::array({{{"state", "arrow"}, {"file", index["正常.ani"]}, {"x", 1}},
                                      json::array({"hand", index["hand.cur"]})})},
               {"merge", false}}));
  EXPECT_EQ(v["name"], s["name"]);  // an untitled draft takes the pack's name
  EXPECT_EQ(s["name"], "霓虹");
  EXPECT_EQ(v["revision"], 1);
  ASSERT_EQ(v["states"].size(), 2u);
  EXPECT_EQ(v["states"][0]["frames"], 3);
  // A successful apply uses up the pack, so the next one finds nothing to import.
  EXPECT_FALSE(state->draft.pending_pack);
  EXPECT_EQ(failure(call("draft_apply_pack", {{"picks", json::array()}, {"merge", true}})),
            "nothing to import");

  // Merge fills only empty states; picks of taken states are dropped, twice-picked ones too.
  ok(call("draft_set_meta", {{"name", "Own"}, {"description", ""}}));
  // The index map was filled from the winpack_utf16 scan and is used again for this folder, so
  // both folders should keep the same files in the same order.
  s = scan(bundle_of_folder(*fx / "winpack_gbk"), "files");
  EXPECT_EQ(s["existing"], json::array({"arrow", "hand"}));
  const auto arrow_before = state->draft.skin.states.at(skin::CursorRole::kArrow);
  // Arrow is picked twice, which fails without merge. Here the draft already has an arrow, so both
  // picks are dropped before that rule can apply, and only wait is filled.
  v = ok(call("draft_apply_pack", {{"picks", json::array({json::array({"arrow", index["求助.cur"]}),
                                                          json::array({"arrow", index["忙.ani"]}),
                                                          json::array({"wait", index["忙.ani"]})})},
                                   {"merge", true}}));
  EXPECT_EQ(v["name"], "Own");
  ASSERT_EQ(v["states"].size(), 3u);
  // The new wait is listed between arrow and hand, again in role order.
  EXPECT_EQ(v["states"][1]["key"], "wait");
  EXPECT_EQ(state->draft.skin.states.at(skin::CursorRole::kArrow), arrow_before);
  // A merge whose picks are all dropped still clears the pack and counts as an edit.
  scan(bundle_of_folder(*fx / "winpack_gbk"), "files");
  const auto rev = state->draft.revision;
  v = ok(call("draft_apply_pack",
              {{"picks", json::array({json::array({"arrow", 0u})})}, {"merge", true}}));
  EXPECT_EQ(v["revision"], rev + 1);
  EXPECT_FALSE(state->draft.pending_pack);

  // Cancel drops the pack and nothing else.
  scan(bundle_of_folder(*fx / "winpack_gbk"), "files");
  EXPECT_EQ(ok(call("draft_cancel_pack")), nullptr);
  EXPECT_FALSE(state->draft.pending_pack);
  // The one edit since rev is the merge above; neither the scan nor the cancel adds to it.
  EXPECT_EQ(state->draft.revision, rev + 1);
}

}  // namespace
}  // namespace app::testing
