// The draft and its editing commands through the router: the view, the revision and dirty
// rule, the argument and header rules, and each edit's limits.
#include <openssl/evp.h>

#include "skin/import.h"
#include "studio_support.h"

namespace app::testing {
namespace {

using nlohmann::json;

// The draft is built by hand rather than by draft_new, so the session is a known 1 and the whole
// answer can be compared.
TEST_F(StudioTest, FirstViewOfARunAndNewDraftsNumberSessions) {
  state->draft = Draft{};
  state->draft.skin.name = "Untitled";
  state->draft.session = 1;
  auto a = call("draft_view");
  ASSERT_EQ(a.kind, Answer::Kind::Json);
  // Compared as raw text, not as parsed JSON, so the order of the keys is pinned along with the
  // values.
  EXPECT_EQ(a.text,
            R"({"id":null,"session":1,"name":"Untitled","author":"","description":"","tags":[],)"
            R"("states":[],"cover":null,"workshop":null,"revision":0,"dirty":false,)"
            R"("problem":{"code":"skin.arrowRequired","args":{},)"
            R"("message":"the normal (arrow) cursor is required"}})");

  // A pending pack goes with the old draft.
  state->draft.pending_pack = skin::PackScan{};
  auto first = ok(call("draft_new"));
  auto second = ok(call("draft_new"));
  // Only the step between the two sessions is tested, so the result does not depend on where the
  // numbering stands.
  EXPECT_EQ(second["session"], first["session"].get<std::uint64_t>() + 1);
  for (const auto& v : {first, second}) {
    EXPECT_EQ(v["revision"], 0);
    EXPECT_EQ(v["dirty"], false);
  }
  EXPECT_FALSE(state->draft.pending_pack);
}

TEST_F(StudioTest, EditsRaiseTheRevisionAndMakeTheDraftDirty) {
  auto v = import_png("arrow", 32);
  EXPECT_EQ(v["revision"], 1);
  EXPECT_EQ(v["dirty"], true);
  EXPECT_EQ(v["problem"], nullptr);
  EXPECT_EQ(v["states"],
            json::parse(R"([{"key":"arrow","frames":1,"size":32,"hotspot":[0,0],"frameMs":100}])"));

  // A blank name is the problem whatever the states.
  v = ok(call("draft_set_meta", {{"name", " \t "}, {"description", ""}}));
  EXPECT_EQ(v["problem"]["code"], "skin.nameEmpty");
  EXPECT_EQ(v["revision"], 2);

  // Removing a state the draft lacks changes nothing; removing arrow shows the problem.
  v = ok(call("draft_set_meta", {{"name", "Mine"}, {"description", ""}}));
  // v still holds the answer to the rename, at revision 3, so removing the absent wait must answer
  // 3 too.
  EXPECT_EQ(ok(call("draft_remove_state", {{"key", "wait"}}))["revision"], v["revision"]);
  v = ok(call("draft_remove_state", {{"key", "arrow"}}));
  // The import, two metadata changes and this removal make 4.
  EXPECT_EQ(v["revision"], 4);
  EXPECT_EQ(v["problem"]["code"], "skin.arrowRequired");
}

TEST_F(StudioTest, StateKeysAndRawBodiesAreChecked) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string message;
  };
  // Each case is sent with the same valid PNG body, so a failure can only come from its headers.
  const std::vector<Case> cases = {
      {{{"x-state", "Arrow"}, {"x-ext", "png"}}, "unknown state Arrow"},
      {{{"x-ext", "png"}}, "unknown state "},
      // A header with a byte outside tab and 32..126 counts as empty.
      {{{"x-state", "arr\x01ow"}, {"x-ext", "png"}}, "unknown state "},
      {{{"x-state", "hand"}, {"x-ext", "bmp"}}, "unsupported file type .bmp"},
      {{{"x-state", "hand"}, {"x-ext", "7z"}},
       "archives other than .zip are not supported; extract it first"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(raw("draft_import", png_square(32), c.headers)), c.message);
  // These three commands take their input as a raw body, so a call with JSON arguments is refused
  // whatever the arguments hold.
  for (const char* cmd : {"draft_import", "draft_scan_pack", "draft_set_cover"})
    EXPECT_EQ(failure(call(cmd, {{"x", 1}})), "expected file bytes") << cmd;
  EXPECT_EQ(failure(call("draft_set_hotspot", {{"key", "Arrow"}, {"x", 1}, {"y", 1}})),
            "unknown state Arrow");
  // Arguments the shell cannot decode never reach the body.
  auto a = call("draft_set_hotspot", {{"key", "arrow"}, {"x", -1}, {"y", 1}});
  // A coordinate of -1 has no unsigned value. The failure text is then a bare JSON string, which
  // tells it apart from an error raised by the command itself.
  ASSERT_EQ(a.kind, Answer::Kind::Failure);
  EXPECT_TRUE(json::parse(a.text).is_string()) << a.text;
  EXPECT_EQ(state->draft.revision, 0u);
}

TEST_F(StudioTest, ImportOfOneStateAndOfAWholeSet) {
  import_png("hand", 20);  // 20 px is brought to one square side
  // The upper-case PNG shows that the extension is matched without regard to case.
  auto v = ok(raw("draft_import", png_square(32), {{"x-state", "arrow"}, {"x-ext", "PNG"}}));
  ASSERT_EQ(v["states"].size(), 2u);
  // States are listed in role order, not in the order of import: hand came first but stands
  // second.
  EXPECT_EQ(v["states"][0]["key"], "arrow");
  EXPECT_EQ(v["states"][1]["key"], "hand");
  EXPECT_EQ(v["states"][1]["size"], 20);

  // A failed import leaves everything as it was.
  const auto before = state->draft.skin;
  failure(raw("draft_import", {1, 2, 3}, {{"x-state", "hand"}, {"x-ext", "png"}}));
  EXPECT_EQ(state->draft.skin, before);
  // The two good imports made revision 2, and the failed one must not add to it.
  EXPECT_EQ(state->draft.revision, 2u);

  // "*" replaces every state and takes the set's name only for an untitled draft.
  const auto fx = make_studio_fixtures();
  const auto cape = read_file_bytes(fx / "set.cape");
  // The importer is called directly to get the expected states, so the command is checked against
  // it and not against a hand-written list.
  const auto set = skin::import_files(cape, "cape");
  ASSERT_TRUE(set);
  // The pen is planted straight into the draft, past the commands, to give the import a state that
  // the set does not hold.
  state->draft.skin.states[skin::CursorRole::kPen] = state->draft.skin.states.begin()->second;
  // The exact default name and a blank one count as untitled. The match is case-sensitive, so
  // "untitled" is a name of the user's own and stays.
  for (const char* own : {"Untitled", "  ", "untitled"}) {
    // Set again on each pass, because the pass before may have left "Cape Set" here.
    state->draft.skin.name = own;
    v = ok(raw("draft_import", cape, {{"x-state", "*"}, {"x-ext", "cape"}}));
    EXPECT_EQ(v["name"], std::string(own) == "untitled" ? "untitled" : "Cape Set") << own;
    // Exactly the set's states: the 20 px hand and the pen the set lacks are gone.
    EXPECT_EQ(state->draft.skin.states, set->states);
  }
  // A set without an arrow fails whole.
  const auto states = state->draft.skin.states;
  EXPECT_EQ(failure(raw("draft_import", read_file_bytes(fx / "noarrow.zip"),
                        {{"x-state", "*"}, {"x-ext", "zip"}})),
            "the normal (arrow) cursor is required");
  EXPECT_EQ(state->draft.skin.states, states);
  std::filesystem::remove_all(fx);
}

TEST_F(StudioTest, HotspotFrameTimeAndCopyKeepTheirLimits) {
  import_png("arrow", 32);
  EXPECT_EQ(failure(call("draft_set_hotspot", {{"key", "wait"}, {"x", 1}, {"y", 1}})),
            "wait is empty");
  // 4000000000 fits an unsigned 32-bit x but lies far outside the 32 px frame, so it is cut to the
  // last pixel, 31, while 7 is kept.
  auto v = ok(call("draft_set_hotspot", {{"key", "arrow"}, {"x", 4000000000u}, {"y", 7}}));
  EXPECT_EQ(v["states"][0]["hotspot"], json::array({31, 7}));
  EXPECT_EQ(v["revision"], 2);
  // The same values again still count as an edit.
  EXPECT_EQ(ok(call("draft_set_hotspot", {{"key", "arrow"}, {"x", 31}, {"y", 7}}))["revision"], 3);

  // Pairs of the time sent and the time kept. The range is 16 to 5000 ms with both ends allowed: 0
  // is raised to 16 and 99999 is cut to 5000.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> ms = {
      {0, 16}, {16, 16}, {17, 17}, {5000, 5000}, {99999, 5000}};
  for (auto [in, out] : ms)
    EXPECT_EQ(
        ok(call("draft_set_frame_ms", {{"key", "arrow"}, {"ms", in}}))["states"][0]["frameMs"], out)
        << in;

  EXPECT_EQ(failure(call("draft_copy_state", {{"from", "pen"}, {"to", "arrow"}})), "pen is empty");
  const auto rev = state->draft.revision;
  // Copying a state onto itself is accepted and counts as an edit, like the repeated hotspot
  // above.
  v = ok(call("draft_copy_state", {{"from", "arrow"}, {"to", "arrow"}}));
  EXPECT_EQ(v["revision"], rev + 1);
  v = ok(call("draft_copy_state", {{"from", "arrow"}, {"to", "zoomIn"}}));
  ASSERT_EQ(v["states"].size(), 2u);
  EXPECT_EQ(v["states"][1]["key"], "zoomIn");
  EXPECT_EQ(v["states"][1]["hotspot"], v["states"][0]["hotspot"]);
  // The answer carries only a summary of each state, so the stored states are compared to cover
  // the pixels as well.
  EXPECT_EQ(state->draft.skin.states.at(skin::CursorRole::kZoomIn),
            state->draft.skin.states.at(skin::CursorRole::kArrow));
}

TEST_F(StudioTest, MetadataIsCutAndAnUnchangedCallKeepsTheRevision) {
  json tags = json::array();
  // Of the 25 tags, numbers 3, 11 and 19 are blank, which leaves 22 to be cut to 20. Blanks must
  // go before the limit is applied: taking the first 20 and then dropping blanks would leave 17.
  for (int i = 0; i < 25; ++i)
    tags.push_back(i % 8 == 3 ? std::string("   ")
                              : " tag" + std::to_string(i) + std::string(40, 'x'));
  const std::string long_name(100, 'n');
  auto v =
      ok(call("draft_set_meta", {{"name", long_name}, {"description", "d"}, {"tagIds", tags}}));
  EXPECT_EQ(v["name"], std::string(80, 'n'));
  ASSERT_EQ(v["tags"].size(), 20u);
  // The leading space is trimmed before the cut to 32 characters; otherwise it would use up one of
  // them.
  EXPECT_EQ(v["tags"][0], ("tag0" + std::string(40, 'x')).substr(0, 32));
  // With the blank tag 3 dropped, tag4 moves up into its place.
  EXPECT_EQ(v["tags"][3], ("tag4" + std::string(40, 'x')).substr(0, 32));
  EXPECT_EQ(v["author"], "");
  EXPECT_EQ(v["revision"], 1);
  // The uncut values are sent again, so they have to be compared after cutting: the 100-letter
  // name matches the stored 80 letters and no edit is counted.
  v = ok(call("draft_set_meta", {{"name", long_name}, {"description", "d"}, {"tagIds", tags}}));
  EXPECT_EQ(v["revision"], 1);
  // An absent tag list is an empty one.
  EXPECT_EQ(ok(call("draft_set_meta",
                    {{"name", "x"}, {"description", "d"}, {"tagIds", nullptr}}))["tags"],
            json::array());
}

// Reads the width from the header of a base64 PNG. The URL must begin with the PNG data prefix,
// which is removed by its length alone. Returns 0 when too little can be decoded, which equals
// none of the sides expected below.
std::uint32_t png_width_of_data_url(const std::string& url) {
  const std::string b64 = url.substr(std::string("data:image/png;base64,").size());
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // large enough.
  std::vector<std::uint8_t> raw(b64.size());
  const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  // EVP_DecodeBlock returns -1 for malformed text, which this test catches too. 24 bytes reach to
  // the end of the width and height fields.
  if (n < 24) return 0;
  // The width is big-endian at offset 16, after the 8-byte signature and the chunk's length and
  // type: bytes 0, 0, 1, 0 give 256. The first byte is widened before the shift because shifting
  // it by 24 as an int could overflow.
  return (std::uint32_t{raw[16]} << 24) | (raw[17] << 16) | (raw[18] << 8) | raw[19];
}

TEST_F(StudioTest, TryonRendersEveryStateAtTheClampedSize) {
  // A draft without states gives an empty list, not a failure.
  EXPECT_EQ(ok(call("draft_tryon", {{"px", 32}})), json::array());
  import_png("arrow", 32);
  import_png("hand", 32);
  // Pairs of the size asked for and the side rendered: 8 is raised to 16, 1000 is cut to 256, and
  // 40 passes unchanged.
  for (auto [px, side] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 16}, {1000, 256}, {40, 40}}) {
    auto t = ok(call("draft_tryon", {{"px", px}}));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["key"], "arrow");
    EXPECT_EQ(t[1]["key"], "hand");
    EXPECT_EQ(png_width_of_data_url(t[0]["frames"][0]), side) << px;
    EXPECT_EQ(t[0]["delay"], 100);
    // The hotspot is given as a fraction of the side, taken at the pixel's centre: (0 + 0.5) / 32
    // = 0.015625. It is the same for each px asked for.
    EXPECT_EQ(t[0]["hot"], json::parse("[0.015625,0.015625]"));
  }
  // Only the two imports count; rendering is not an edit.
  EXPECT_EQ(state->draft.revision, 2u);
}

TEST_F(StudioTest, CoverIsCheckedAndKeptAcrossNewDrafts) {
  EXPECT_EQ(ok(raw("draft_set_cover", {1, 2, 3}, {{"x-mime", "image/png"}})), nullptr);
  EXPECT_EQ(failure(raw("draft_set_cover", {1}, {{"x-mime", "image/jpg"}})),
            "unsupported cover type image/jpg");
  // One byte over the limit is refused here, while exactly the limit is accepted further down.
  EXPECT_EQ(failure(raw("draft_set_cover", std::vector<std::uint8_t>(kMaxCoverBytes + 1),
                        {{"x-mime", "image/png"}})),
            "cover is larger than 30 MB");
  // The cover is held in the state beside the draft, so replacing the draft does not touch it.
  ok(call("draft_new"));
  ASSERT_TRUE(state->cover);
  // These are the bytes of the first call, so the two refused covers did not overwrite it either.
  EXPECT_EQ(state->cover->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ok(raw("draft_set_cover", std::vector<std::uint8_t>(kMaxCoverBytes),
                   {{"x-mime", "image/gif"}})),
            nullptr);
  EXPECT_EQ(state->cover->mime, "image/gif");
  // An empty body clears it whatever the type says.
  EXPECT_EQ(ok(raw("draft_set_cover", {}, {{"x-mime", "text/plain"}})), nullptr);
  EXPECT_FALSE(state->cover);
}

}  // namespace
}  // namespace app::testing
