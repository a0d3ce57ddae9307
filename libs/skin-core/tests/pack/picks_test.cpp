/*
 * Follows a scanned pack from picks to a finished skin. sample_scan supplies four files whose
 * positions the tests use as file numbers; assign_pick turns picks into states, and
 * apply_pack_picks adds the checks on the whole skin, such as the required arrow and a non-blank
 * name. first_missing_role is tested as a resumable walk over picks, and the last tests fix the
 * JSON forms of picks and of the scan answer.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skin/pack.h"

namespace skin {
namespace {

// A 20 x 20 image whose opaque pixels are a top row segment x = 8..12 at y = 2 and one
// pixel at (3, 10): arrow takes the pixel nearest the top-left, hand the middle of the top row.
Frame marked_frame() {
  Frame f;
  f.width = f.height = 20;
  f.pixels.assign(20 * 20 * 4, 0);
  // Sets the alpha byte alone, leaving the colour at zero: (8, 2) is pixel 48, so its alpha is
  // byte 195.
  auto set = [&](int x, int y) { f.pixels[(y * 20 + x) * 4 + 3] = 255; };
  for (int x = 8; x <= 12; ++x) set(x, 2);
  set(3, 10);
  return f;
}

// The order is the file numbering used by the picks: 0 has no hotspot of its own, 1 holds an
// import error, 2 decoded to no frames, and 3 brings a hotspot and a 3 ms frame time.
PackScan sample_scan() {
  PackScan scan;
  scan.name = "Neon";
  scan.files.push_back(PackFile{"dir/plain.png", DecodedCursor{{marked_frame()}, {}, 100}});
  scan.files.push_back(
      PackFile{"dir/broken.cur", import_error("import.badCur", "not a valid .cur / .ico file")});
  scan.files.push_back(PackFile{"dir/empty.png", DecodedCursor{{}, {}, 100}});
  scan.files.push_back(PackFile{"dir/hot.cur", DecodedCursor{{marked_frame()}, Hotspot{5, 6}, 3}});
  return scan;
}

std::string failure_text(const ImportResult<StateMap>& r) {
  // An unexpected success is recorded here and returns an empty text, so the caller's comparison
  // fails as well instead of reading an absent error.
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? "" : r.error().what();
}

TEST(AssignPick, ChecksRunInOrder) {
  const PackScan scan = sample_scan();
  using R = CursorRole;
  // No picks give an empty map, not an error; the demand for an arrow comes later, in
  // apply_pack_picks.
  EXPECT_TRUE(assign_pick(scan.files, {})->empty());
  // Four files are numbered 0 to 3, so 4 is the first number out of range.
  EXPECT_EQ(failure_text(assign_pick(scan.files, std::vector<PackPick>{{R::kArrow, 4}})),
            "no file #4");
  // A repeated role that is also out of range reports the range.
  EXPECT_EQ(
      failure_text(assign_pick(scan.files, std::vector<PackPick>{{R::kHelp, 0}, {R::kHelp, 99}})),
      "no file #99");
  EXPECT_EQ(
      failure_text(assign_pick(scan.files, std::vector<PackPick>{{R::kHelp, 0}, {R::kHelp, 3}})),
      "help is assigned twice");

  // Help is also repeated here, yet the error stored in file 1 wins over "assigned twice". The
  // stored error gains the file's base name as a parameter on the way out.
  const auto broken = assign_pick(scan.files, std::vector<PackPick>{{R::kHelp, 0}, {R::kHelp, 1}});
  ASSERT_FALSE(broken.has_value());
  ASSERT_TRUE(broken.error().is_import());
  EXPECT_EQ(broken.error().error.key, "import.badCur");
  EXPECT_EQ(broken.error().error.params,
            (std::map<std::string, std::string>{{"name", "broken.cur"}}));

  // A file that decoded without frames has no stored error, so the failure is made at assignment
  // and names the role too.
  const auto empty = assign_pick(scan.files, std::vector<PackPick>{{R::kWait, 2}});
  ASSERT_FALSE(empty.has_value());
  ASSERT_TRUE(empty.error().is_import());
  EXPECT_EQ(empty.error().error.key, "import.emptyImage");
  EXPECT_EQ(empty.error().error.params,
            (std::map<std::string, std::string>{{"name", "empty.png"}, {"state", "wait"}}));
}

TEST(AssignPick, OneFileForTwoRolesGivesIndependentStates) {
  const PackScan scan = sample_scan();
  const auto states = assign_pick(
      scan.files, std::vector<PackPick>{
                      {CursorRole::kHand, 0}, {CursorRole::kArrow, 0}, {CursorRole::kWait, 3}});
  ASSERT_TRUE(states.has_value()) << states.error().what();
  ASSERT_EQ(states->size(), 3u);
  EXPECT_EQ(states->begin()->first, CursorRole::kArrow);  // role order
  // (8, 2) lies closer to the corner than (3, 10).
  EXPECT_EQ(states->at(CursorRole::kArrow).hotspot, (Hotspot{8, 2}));
  // The row spans x = 8..12, whose middle is 10.
  EXPECT_EQ(states->at(CursorRole::kHand).hotspot, (Hotspot{10, 2}));
  EXPECT_EQ(states->at(CursorRole::kWait).hotspot, (Hotspot{5, 6}));  // the file's own
  // The file's 3 ms is raised to 16 ms.
  EXPECT_EQ(states->at(CursorRole::kWait).frame_ms, 16u);
  // Two roles fed from file 0 must own separate pixel buffers, so that editing one state cannot
  // alter the other.
  EXPECT_NE(states->at(CursorRole::kArrow).frames.front().pixels.data(),
            states->at(CursorRole::kHand).frames.front().pixels.data());
  // Assignment leaves the scan unchanged, so it can be used for another set of picks.
  EXPECT_TRUE(std::get<DecodedCursor>(scan.files[0].content).frames.front() == marked_frame());
}

TEST(ApplyPackPicks, ValidatesTheWholeSkin) {
  PackScan scan = sample_scan();
  auto none = apply_pack_picks(scan, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().error.key, "skin.arrowRequired");

  auto no_arrow = apply_pack_picks(scan, std::vector<PackPick>{{CursorRole::kHand, 0}});
  ASSERT_FALSE(no_arrow.has_value());
  EXPECT_EQ(no_arrow.error().error.message, "the normal (arrow) cursor is required");

  auto skin = apply_pack_picks(scan, std::vector<PackPick>{{CursorRole::kArrow, 3}});
  ASSERT_TRUE(skin.has_value()) << skin.error().what();
  EXPECT_EQ(skin->name, "Neon");
  EXPECT_EQ(skin->states.size(), 1u);
  EXPECT_TRUE(skin->description.empty());

  scan.name = "   ";  // images in a folder named with spaces
  // The same picks succeeded under the name "Neon", so the blank name alone causes this failure.
  auto blank = apply_pack_picks(scan, std::vector<PackPick>{{CursorRole::kArrow, 3}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().error.key, "skin.nameEmpty");
}

TEST(FirstMissingRole, WalksPastRolesAlreadyPresent) {
  const std::vector<PackPick> picks = {{CursorRole::kArrow, 0},
                                       {CursorRole::kHelp, 1},
                                       {CursorRole::kArrow, 2},
                                       {CursorRole::kWait, 3}};
  StateMap states;
  states[CursorRole::kArrow] = StateData{};
  // pos carries the walk between calls. Arrow at 0 is skipped and help at 1 returned, then the
  // repeated arrow at 2 is skipped and wait at 3 returned. The caller must reset pos to start
  // over.
  std::size_t pos = 0;
  std::vector<PackPick> kept;
  while (auto p = first_missing_role(picks, pos, states)) kept.push_back(*p);
  EXPECT_EQ(kept, (std::vector<PackPick>{{CursorRole::kHelp, 1}, {CursorRole::kWait, 3}}));
  // The final call, which finds nothing, leaves pos at the end of the list.
  EXPECT_EQ(pos, 4u);
  states[CursorRole::kHelp] = StateData{};
  states[CursorRole::kWait] = StateData{};
  pos = 0;
  EXPECT_EQ(first_missing_role(picks, pos, states), std::nullopt);
}

TEST(PackJson, PicksInBothForms) {
  // Unknown keys such as "extra" are ignored in the object form; the array form must have exactly
  // two elements, role first.
  const auto obj = nlohmann::json::parse(R"({"state":"zoomIn","file":7,"extra":true})");
  const auto arr = nlohmann::json::parse(R"(["zoomIn",7])");
  EXPECT_EQ(obj.get<PackPick>(), (PackPick{CursorRole::kZoomIn, 7}));
  EXPECT_EQ(arr.get<PackPick>(), (PackPick{CursorRole::kZoomIn, 7}));
  EXPECT_EQ(nlohmann::json(PackPick{CursorRole::kZoomIn, 7}).get<PackPick>(),
            (PackPick{CursorRole::kZoomIn, 7}));
  // Both members are required, and the file number must be a non-negative integer, not a fraction,
  // string or null.
  for (const char* bad : {R"({"state":"arrow"})", R"({"file":1})", R"(["arrow",-1])",
                          R"(["arrow",1.5])", R"(["Arrow",1])", R"(["arrow","1"])",
                          R"(["arrow",1,2])", R"("arrow")", R"({"state":"arrow","file":null})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(nlohmann::json::parse(bad).get<PackPick>(), nlohmann::json::exception);
  }
}

TEST(PackJson, ScanAnswerKeepsItsKeyOrder) {
  PackScan scan = sample_scan();
  scan.proposal = {{0, CursorRole::kArrow, Via::kInf}, {3, CursorRole::kHand, Via::kNone}};
  // Fewer previews than files is allowed: files 1 to 3 get null.
  const std::vector<std::optional<std::string>> previews = {"data:image/png;base64,AA=="};
  const std::vector<CursorRole> existing = {CursorRole::kArrow, CursorRole::kZoomOut};
  // Compared as text because parsing would hide the key order. Names are cut to their last part,
  // size is the 20-pixel side, and Via::kNone becomes null. empty.png reports zero frames with a
  // null error, unlike broken.cur.
  EXPECT_EQ(
      pack_scan_json(scan, previews, existing).dump(),
      R"({"name":"Neon","files":[)"
      R"({"name":"plain.png","frames":1,"size":20,"preview":"data:image/png;base64,AA==","error":null},)"
      R"({"name":"broken.cur","frames":0,"size":0,"preview":null,"error":"not a valid .cur / .ico file"},)"
      R"({"name":"empty.png","frames":0,"size":0,"preview":null,"error":null},)"
      R"({"name":"hot.cur","frames":1,"size":20,"preview":null,"error":null}],)"
      R"("proposal":[{"state":"arrow","file":0,"via":"inf"},{"state":"hand","file":3,"via":null}],)"
      R"("existing":["arrow","zoomOut"]})");
}

}  // namespace
}  // namespace skin
