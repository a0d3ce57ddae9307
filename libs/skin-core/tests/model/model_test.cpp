/*
 * Tests the rules a skin has to meet and the cleaning of its texts. Small builders make frames,
 * states and a skin that passes, and each test then breaks or varies one of them. The validation
 * tests compare the error returned first, so they also fix the order of the checks. The text tests
 * cover limits counted in characters, trimming, dropped entries and caps, and the last test covers
 * looking up a state by its role.
 */
#include "skin/model.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

using Params = std::map<std::string, std::string>;

Frame square(std::uint32_t w, std::uint32_t h) {
  Frame f;
  f.width = w;
  f.height = h;
  // Four bytes per pixel, all 255. Widening w first makes the whole product std::size_t, not
  // 32-bit. Width and height may differ, which the shape tests use.
  f.pixels.assign(static_cast<std::size_t>(w) * h * 4, 255);
  return f;
}

// Sets only the frames and the hotspot; everything else in the state keeps its default, such as
// the 100 that ends the summaries expected further down.
StateData state_of(std::size_t frames, std::uint32_t side, Hotspot hot = {}) {
  StateData s;
  s.frames.assign(frames, square(side, side));
  s.hotspot = hot;
  return s;
}

// The least that validate_skin accepts: a name that is not blank and a valid arrow state.
Skin good_skin() {
  Skin skin;
  skin.name = "A";
  skin.states[CursorRole::kArrow] = state_of(1, 32);
  return skin;
}

TEST(ValidateState, ChecksRunInOrder) {
  struct Row {
    const char* what;
    StateData state;
    std::optional<ImportError> expected;
  };
  StateData mixed = state_of(2, 32);
  mixed.frames[1] = square(32, 31);
  StateData not_square = state_of(1, 32);
  not_square.frames[0] = square(32, 40);
  StateData zero_then_huge;  // no frames at all: the count fails before any frame is read
  // The limits are tested on both sides: 24 frames pass and 25 fail, 16 and 256 pixels pass while
  // 15 and 300 fail. Hotspots count from 0, so on a 32px image 31 is the last valid coordinate and
  // 32 is already outside.
  const Row rows[] = {
      {"1 frame 16px", state_of(1, 16), std::nullopt},
      {"24 frames 256px", state_of(24, 256), std::nullopt},
      {"hotspot on the last pixel", state_of(1, 32, {31, 31}), std::nullopt},
      {"no frames", zero_then_huge, frame_count_error(0)},
      {"25 frames", state_of(25, 32), frame_count_error(25)},
      {"300px", state_of(1, 300), image_size_error(300)},
      {"15px", state_of(1, 15), image_size_error(15)},
      {"second frame 32x31", mixed, frame_shape_error()},
      {"first frame not square", not_square, frame_shape_error()},
      {"hotspot x == size", state_of(1, 32, {32, 0}), hotspot_error(32, 0, 32)},
      {"hotspot y == size", state_of(1, 32, {0, 32}), hotspot_error(0, 32, 32)},
  };
  for (const Row& r : rows) {
    auto got = validate_state(r.state);
    if (!r.expected) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(got.has_value()) << r.what << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value()) << r.what;
      EXPECT_EQ(got.error(), *r.expected) << r.what;
    }
  }
  // The rows compare with the output of the same builder functions, so a changed wording would
  // pass there; these two spell the text out.
  EXPECT_EQ(validate_state(state_of(1, 32, {32, 0})).error().message,
            "hotspot (32, 0) is outside the 32px image");
  EXPECT_EQ(validate_state(state_of(1, 300)).error().message,
            "image size must be 16–256px, got 300px");
}

TEST(ValidateSkin, NameThenArrowThenStatesInRoleOrder) {
  Skin blank_name;
  // The ideographic space U+3000 counts as blank, too. This skin also lacks an arrow, so the key
  // shows that the name is checked first.
  blank_name.name = "  \t\u3000";
  EXPECT_EQ(validate_skin(blank_name).error().key, "skin.nameEmpty");

  Skin no_arrow;
  no_arrow.name = "x";
  no_arrow.states[CursorRole::kWait] = state_of(1, 32);
  EXPECT_EQ(validate_skin(no_arrow).error().key, "skin.arrowRequired");

  // Both states are invalid in different ways. Wait comes before alias in role order, so its frame
  // count is reported and not alias's image size, and validate_skin adds the role as "state" to
  // the parameters of the state's error.
  Skin bad_wait = good_skin();
  bad_wait.states[CursorRole::kWait] = state_of(25, 32);
  bad_wait.states[CursorRole::kAlias] = state_of(1, 300);
  const ImportError e = validate_skin(bad_wait).error();
  EXPECT_EQ(e.key, "skin.frameCount");
  EXPECT_EQ(e.params, (Params{{"got", "25"}, {"max", "24"}, {"state", "wait"}}));

  EXPECT_TRUE(validate_skin(good_skin()).has_value());
}

TEST(SkinView, SummariesInRoleOrderAndTheProblem) {
  Skin skin = good_skin();
  // Thirty frames are over the limit, yet the state is still summarised with its real count; the
  // error is reported beside the summaries, not instead of them.
  skin.states[CursorRole::kArrow] = state_of(30, 32, {3, 4});
  skin.states[CursorRole::kHelp] = state_of(2, 48, {1, 2});
  const SkinViewStates view = skin_view_states(skin);
  ASSERT_EQ(view.states.size(), 2u);
  EXPECT_EQ(view.states[0], (StateSummary{CursorRole::kArrow, 30, 32, {3, 4}, 100}));
  EXPECT_EQ(view.states[1], (StateSummary{CursorRole::kHelp, 2, 48, {1, 2}, 100}));
  ASSERT_TRUE(view.problem.has_value());
  EXPECT_EQ(view.problem->key, "skin.frameCount");
  EXPECT_EQ(view.problem->params, (Params{{"got", "30"}, {"max", "24"}, {"state", "arrow"}}));
  EXPECT_EQ(view.problem->message, "frame count must be 1–24, got 30");

  EXPECT_FALSE(skin_view_states(good_skin()).problem.has_value());
}

TEST(SanitizeMeta, CutsTrimsTagsAndCountsOnlyRealChanges) {
  Skin skin;
  std::uint64_t revision = 0;
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "名";  // 3 bytes each: counts characters
  EXPECT_TRUE(sanitize_meta(skin, revision, long_name, " a\x01", std::string(5000, 'd'),
                            {"  a  ", "", "   ", "b"}));
  // One call raises the revision by one at most, however many fields it changes; here all four
  // changed.
  EXPECT_EQ(revision, 1u);
  EXPECT_EQ(skin.name.size(), 80u * 3);
  EXPECT_EQ(skin.author, " a\x01");  // typed text keeps spaces and control characters
  EXPECT_EQ(skin.description.size(), 4000u);
  EXPECT_EQ(skin.tags, (std::vector<std::string>{"a", "b"}));

  // The same values again change nothing.
  EXPECT_FALSE(
      sanitize_meta(skin, revision, long_name, " a\x01", std::string(5000, 'd'), {"a", "b"}));
  // Cleaned values are compared with the stored ones: the 100-character name is cut to the same 80
  // again and counts as unchanged.
  EXPECT_EQ(revision, 1u);

  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("t" + std::to_string(i));
  many[0] = std::string(40, 'x');
  EXPECT_TRUE(sanitize_meta(skin, revision, "n", "", "", many));
  EXPECT_EQ(revision, 2u);
  // Tags are cut to 32 characters and the list to its first 20, so of t0 to t24 the last one kept
  // is t19.
  ASSERT_EQ(skin.tags.size(), 20u);
  EXPECT_EQ(skin.tags[0], std::string(32, 'x'));
  EXPECT_EQ(skin.tags[19], "t19");
  EXPECT_EQ(skin.name, "n");
}

TEST(CleanText, TrimsDropsControlsAndCuts) {
  struct Row {
    std::string in;
    std::size_t n;
    std::string out;
  };
  // Trimming and dropping control characters come before the cut, so what they remove does not use
  // up the limit: "a\x7f b " with a limit of 3 still gives "a b". A line feed is kept while the
  // carriage return before it goes.
  const Row rows[] = {
      {"  Hello\x07 World\t ", 80, "Hello World"},
      {"  Hello\x07 World\t ", 5, "Hello"},
      {"a\r\nb", 80, "a\nb"},
      {"\xC2\x85x\xC2\x9F", 80, "x"},  // U+0085 is white space, U+009F a control
      {"a\x7f b ", 3, "a b"},
      {"ab  cd", 3, "ab "},  // white space left at the end by the cut stays
      {"\u3000名前\u3000", 80, "名前"},
      {"", 80, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(clean_text(r.in, r.n), r.out) << r.in;
}

TEST(CleanTags, CleanedEmptiedAndCapped) {
  std::vector<std::string> tags = {" a ", "\t", "\x01", "b"};
  for (int i = 0; i < 30; ++i) tags.push_back("t");
  const auto out = clean_tags(tags);
  // Two of the first four tags are empty once cleaned and are dropped before the cap applies: a, b
  // and 18 times t make 20. Duplicates stay.
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out[0], "a");
  EXPECT_EQ(out[1], "b");
}

TEST(CleanLocalized, DropsBadKeysAndEmptyValues) {
  // A key needs 1 to 16 characters; the hyphen is accepted, the underscore and the accented letter
  // are not. A value that is blank after cleaning takes its key with it.
  const std::map<std::string, std::string> in = {
      {"", "x"},
      {"zh_CN", "x"},
      {"en", "   "},
      {"zh-CN", "x"},
      {"ja", " y\t"},
      {std::string(17, 'k'), "x"},
      {std::string(16, 'k'), "z"},
      {"é", "x"},
  };
  const auto out = clean_localized(in, 80);
  EXPECT_EQ(out, (std::map<std::string, std::string>{
                     {"ja", "y"}, {"zh-CN", "x"}, {std::string(16, 'k'), "z"}}));

  std::map<std::string, std::string> many;
  // Starting at 100 gives every key three digits, so the map's text order equals the counting
  // order and the 16 entries kept are k100 to k115.
  for (int i = 0; i < 20; ++i) many["k" + std::to_string(100 + i)] = "v";
  const auto capped = clean_localized(many, 80);
  ASSERT_EQ(capped.size(), 16u);
  EXPECT_EQ(capped.begin()->first, "k100");
  EXPECT_EQ(capped.rbegin()->first, "k115");
}

TEST(StateLookup, MissingStateIsEmptyError) {
  Skin skin = good_skin();
  // The result points into skin.states, not to a copy: the hotspot written through it shows up in
  // the skin itself.
  auto found = state_to_edit(skin.states, CursorRole::kArrow);
  ASSERT_TRUE(found.has_value());
  (*found)->hotspot = {5, 6};
  EXPECT_EQ(skin.states[CursorRole::kArrow].hotspot, (Hotspot{5, 6}));

  auto missing = state_to_edit(skin.states, CursorRole::kHelp);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), state_empty_error("help"));
  EXPECT_EQ(missing.error().message, "help is empty");
  EXPECT_EQ(find_state_for_copy(skin.states, CursorRole::kHelp).error(), state_empty_error("help"));
}

}  // namespace
}  // namespace skin
