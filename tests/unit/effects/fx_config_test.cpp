// Reading and writing the effects configuration.
#include "effects/fx_config.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Each input goes through decode_fx_config and then fx_settings_json. Object keys may come in any
// order and unknown ones such as `extra` are dropped, while a list is read by position, in the
// order the output shows. Optional fields that were left out come back as null, but an empty tint
// list stays a list. The k of 1.6 must print as 1.6, not as the 1.600000023841858 that a float
// widened to a double would give.
TEST(FxConfig, ReadsObjectsAndListsAndWritesThemBackInOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"fps":60,"k":1,"enabled":true,"trail":"stardust","click":"ripple","extra":[1]})",
       R"({"enabled":true,"trail":"stardust","click":"ripple","screen":null,"k":1.0,"tint":null,"fps":60})"},
      {R"({"enabled":true,"k":1,"fps":60})",
       R"({"enabled":true,"trail":null,"click":null,"screen":null,"k":1.0,"tint":null,"fps":60})"},
      {R"({"enabled":false,"trail":null,"tint":null,"k":0.9,"fps":30})",
       R"({"enabled":false,"trail":null,"click":null,"screen":null,"k":0.9,"tint":null,"fps":30})"},
      {R"j([true,"comet",null,"snow",1.6,["#fff","rgb(1,2,3)"],4294967295])j",
       R"j({"enabled":true,"trail":"comet","click":null,"screen":"snow","k":1.6,"tint":["#fff","rgb(1,2,3)"],"fps":4294967295})j"},
      // Beyond single precision k is infinite and written as null; fps 0 is kept as sent.
      {R"({"enabled":true,"k":1e39,"fps":0})",
       R"({"enabled":true,"trail":null,"click":null,"screen":null,"k":null,"tint":null,"fps":0})"},
      {R"({"enabled":true,"k":-1e39,"fps":1,"tint":[]})",
       R"({"enabled":true,"trail":null,"click":null,"screen":null,"k":null,"tint":[],"fps":1})"},
  };
  for (const auto& c : cases) {
    auto got = app::decode_fx_config(json::parse(c.in));
    // The test has to stop here on an error, since the next step dereferences the result.
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    // The comparison is on text, because nlohmann::json objects sort their keys and would hide a
    // wrong order.
    EXPECT_EQ(app::fx_settings_json(*got), c.out) << c.in;
  }
}

// Gives n quoted colours joined by commas, without the brackets, so a caller can append another
// element: n = 2 gives two colours and one comma, n = 0 an empty string.
std::string many_colours(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"#abcdef\"";
  return out;
}

// Each input breaks one rule and is otherwise valid, so the reason found belongs to that rule. The
// fps 4294967296 is one above the largest value the test above accepts.
TEST(FxConfig, RefusesMissingAndMistypedFields) {
  struct Case {
    // A std::string, because some rows are joined at run time and a pointer into such a temporary
    // would dangle.
    std::string in;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"k":1,"fps":60})", "missing field `enabled`"},
      {R"({"enabled":true,"fps":60})", "missing field `k`"},
      {R"({"enabled":true,"k":1})", "missing field `fps`"},
      {R"({"enabled":1,"k":1,"fps":60})", "`enabled` must be a boolean"},
      {R"({"enabled":true,"k":"1","fps":60})", "`k` must be a number"},
      {R"({"enabled":true,"k":1,"fps":-1})", "`fps` must be an integer"},
      {R"({"enabled":true,"k":1,"fps":29.5})", "`fps` must be an integer"},
      {R"({"enabled":true,"k":1,"fps":4294967296})", "`fps` must be an integer"},
      {R"({"enabled":true,"k":1,"fps":60,"trail":7})", "`trail` must be a string or null"},
      {R"({"enabled":true,"k":1,"fps":60,"tint":"#fff"})", "`tint` must be a list"},
      {R"({"enabled":true,"k":1,"fps":60,"tint":["#fff",null]})", "`tint` must hold strings"},
      {R"([true,null,null,null,1,null])", "7 elements, not 6"},
      // Beyond what any page sends: a catalogue id, a skin's palette.
      {R"({"enabled":true,"k":1,"fps":60,"click":")" + std::string(65, 'a') + R"("})",
       "`click` is longer than 64 bytes"},
      {R"({"enabled":true,"k":1,"fps":60,"tint":[)" + many_colours(17) + "]}",
       "`tint` holds more than 16 colours"},
      {R"({"enabled":true,"k":1,"fps":60,"tint":["#fff",")" + std::string(65, 'f') + R"("]})",
       "a `tint` colour is longer than 64 bytes"},
      {R"("on")", "an object or a list"},
      {"null", "an object or a list"},
  };
  for (const auto& c : cases) {
    auto got = app::decode_fx_config(json::parse(c.in));
    ASSERT_FALSE(got) << c.in;
    // Only this part of the message is fixed; the words around it may differ.
    EXPECT_NE(got.error().find(c.reason), std::string::npos) << c.in << ": " << got.error();
  }
  // The bounds themselves are accepted.
  auto at_bounds = app::decode_fx_config(
      json::parse(R"({"enabled":true,"k":1,"fps":60,"trail":")" + std::string(64, 'a') +
                  R"(","tint":[)" + many_colours(15) + ",\"" + std::string(64, 'f') + "\"]}"));
  ASSERT_TRUE(at_bounds) << at_bounds.error();
  EXPECT_EQ(at_bounds->trail->size(), 64u);
  // 15 ordinary colours plus the one of 64 bytes make 16.
  EXPECT_EQ(at_bounds->tint->size(), 16u);
}

}  // namespace
