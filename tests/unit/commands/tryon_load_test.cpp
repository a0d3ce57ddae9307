// tryon_load and tryon_palette through the router against the fake platform's image host.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>

#include "../../fake-platform/fake_platform_fixture.h"
#include "app/app_state.h"
#include "app/router.h"
#include "commands/cursor_commands.h"
#include "commands/tryon_commands.h"
#include "ql/client_settings.h"
#include "ql/http_client.h"
#include "ql/tryon_cache.h"
#include "shell/command_table.h"
#include "skin/png.h"
#include "skin/tryon_frames.h"
#include "tests/support/app_fake.h"
#include "tests/support/command_suite.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::FakePlatform;
using nlohmann::json;

// A picture of one colour, given as red, green, blue and alpha, so hotspot and palette results can
// be worked out by hand.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h,
               std::array<std::uint8_t, 4> px) {
  skin::Frame f;
  f.width = w;
  f.height = h;
  // One factor is widened first, so the product is computed in size_t rather than in 32 bits.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    f.pixels.insert(f.pixels.end(), px.begin(), px.end());
  auto png = *skin::encode_png(f);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The width of a PNG data URL's image.
std::uint32_t frame_side(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string b64 = url.substr(prefix.size());
  // Base64 text is longer than what it decodes to, so a buffer of the same size is enough.
  std::vector<std::uint8_t> raw(b64.size());
  const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  // The width needs bytes 16 to 19: 8 of signature, then 4 of chunk length and 4 of chunk type
  // come before it, high byte first. EVP_DecodeBlock answers -1 on bad input, which ends here as 0
  // too.
  if (n < 24) return 0;
  return (std::uint32_t{raw[16]} << 24) | (raw[17] << 16) | (raw[18] << 8) | raw[19];
}

class TryonLoadTest : public testing::CommandSuite<TryonLoadTest> {
 public:
  // Each picture has a role: arrow is not square and gets empty bands, hand fills a square canvas,
  // clear has no opaque pixel, and text.png downloads well but cannot be decoded.
  static void fill_data(const fs::path& data) {
    fs::create_directories(data / "img");
    write_png(data / "img" / "arrow.png", 40, 20, {255, 136, 0, 255});
    write_png(data / "img" / "hand.png", 32, 32, {10, 20, 200, 255});
    write_png(data / "img" / "clear.png", 8, 8, {255, 255, 255, 100});
    std::ofstream(data / "img" / "text.png") << "not an image";
  }

 protected:
  void SetUp() override { start(Area::Cursor); }
  void TearDown() override { finish(); }

  // For calls that must succeed as a whole; items that failed are simply missing from the returned
  // array.
  json load(json items, json px) {
    auto a = call("tryon_load", {{"items", std::move(items)}, {"px", std::move(px)}});
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    last_text = a.text;
    return json::parse(a.text);
  }
  std::string img(const std::string& name) const { return fake->origin() + "/img/" + name; }
  json item(const std::string& key, const std::string& url, const char* rule = "topleft") {
    return {{"key", key}, {"url", url}, {"rule", rule}};
  }
  std::vector<json> image_requests() {
    std::vector<json> out;
    for (auto& e : fake->log("/img/*")) out.push_back(e);
    return out;
  }

  // The raw answer, kept because nlohmann::json sorts object members by name, so their written
  // order can be checked just in the text.
  std::string last_text;
};

TEST_F(TryonLoadTest, MissingImageIsDroppedAndOrderKept) {
  // The failing item sits in the middle to show that the gap closes without reordering. The third
  // is given as an array of key, url and rule, which is accepted like the object form.
  auto out = load({item("arrow", img("arrow.png?v=1")), item("gone", img("missing.png")),
                   json::array({"hand", fake->http_origin() + "/img/hand.png", "center"})},
                  48);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["key"], "arrow");
  EXPECT_EQ(out[1]["key"], "hand");
  // Members in order, one frame, the still-image delay, the rule's hotspot.
  EXPECT_TRUE(last_text.starts_with(R"([{"key":"arrow","frames":["data:image/png;base64,)"))
      << last_text.substr(0, 80);
  EXPECT_NE(last_text.find(R"("],"delay":100,"hot":[0.0,0.25]},{"key":"hand")"), std::string::npos);
  EXPECT_EQ(out[0]["frames"].size(), 1u);
  EXPECT_EQ(out[0]["delay"], 100);
  // 40 x 20 at 48 is 48 x 24 at y0 = 12; a full 32 x 32 square fills the canvas.
  EXPECT_EQ(out[0]["hot"], json::parse("[0.0,0.25]"));
  // The square scales to columns 0 to 47, whose middle is 47 / 2 = 23.5, divided by the canvas
  // side of 48.
  EXPECT_FLOAT_EQ(out[1]["hot"][0].get<float>(), 23.5f / 48);
  EXPECT_FLOAT_EQ(out[1]["hot"][1].get<float>(), 23.5f / 48);

  auto reqs = image_requests();
  // Three requests but two cache entries below: the missing image was asked for and not stored.
  ASSERT_EQ(reqs.size(), 3u);
  for (auto& r : reqs) {
    EXPECT_EQ(r["resize_w"], 48);
    EXPECT_TRUE(r["headers"].find("version-info") == r["headers"].end());
  }
  // A set, so the check does not depend on the order in which the downloads arrived.
  std::set<std::string> targets;
  for (auto& r : reqs) targets.insert(r["target"]);
  // The item's own query, v=1, is replaced by the resize instruction rather than joined to it.
  EXPECT_TRUE(targets.contains("/img/arrow.png?x-oss-process=image/resize,w_48"));
  EXPECT_EQ(state->tryon_cache.size(), 2u);
}

TEST_F(TryonLoadTest, RepeatedCallsComeFromTheCacheUnderTheirOwnKey) {
  auto first = load({item("arrow", img("arrow.png"))}, 32);
  ASSERT_EQ(first.size(), 1u);
  fake->clear_log();
  // The key and the rule both differ from the first call, yet it is a hit: neither is part of what
  // the cache looks up.
  auto second = load({item("other-key", img("arrow.png"), "center")}, 32);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["key"], "other-key");
  EXPECT_EQ(second[0]["frames"], first[0]["frames"]);
  EXPECT_EQ(second[0]["hot"], first[0]["hot"]);  // the cached render, whatever the rule asked
  EXPECT_TRUE(image_requests().empty());

  // Another query is another entry, downloaded from the same address.
  load({item("arrow", img("arrow.png?a=1")), item("arrow", img("arrow.png?a=2"))}, 32);
  auto reqs = image_requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The query is dropped for the download but kept for the cache, so a=1 and a=2 fetch one address
  // twice and end as two entries beside the plain one.
  EXPECT_EQ(reqs[0]["target"], reqs[1]["target"]);
  EXPECT_EQ(state->tryon_cache.size(), 3u);
}

TEST_F(TryonLoadTest, PxIsClampedForRenderCacheAndDownload) {
  auto small = load({item("a", img("hand.png"))}, 8);
  ASSERT_EQ(small.size(), 1u);
  // The lower bound is 16, applied before the download address is built.
  EXPECT_EQ(image_requests().at(0)["resize_w"], 16);
  fake->clear_log();
  load({item("a", img("hand.png"))}, 16);
  EXPECT_TRUE(image_requests().empty());  // px 8 was stored under 16

  auto big = load({item("a", img("hand.png"))}, 300);
  ASSERT_EQ(big.size(), 1u);
  // The two upper bounds differ: 300 becomes 256 for the render and the cache, but the download
  // asks for no more than 250. The frame is then drawn at 256.
  EXPECT_EQ(image_requests().at(0)["resize_w"], 250);
  EXPECT_EQ(frame_side(small[0]["frames"][0]), 16u);
  EXPECT_EQ(frame_side(big[0]["frames"][0]), 256u);
  EXPECT_EQ(state->tryon_cache.find(img("hand.png"), 256)->frames.size(), 1u);
  // Nothing is stored under the size that was asked for, so a direct lookup has to use the clamped
  // one.
  EXPECT_TRUE(state->tryon_cache.find(img("hand.png"), 300) == std::nullopt);
}

TEST_F(TryonLoadTest, ItemsThatFailAreLeftOutAndTriedAgain) {
  EXPECT_EQ(load(json::array(), 32), json::array());
  auto out = load({item("ftp", "ftp://127.0.0.1/img/arrow.png"),
                   item("caps", "HTTPS://127.0.0.1:1/img/arrow.png"), item("text", img("text.png")),
                   item("clear", img("clear.png"))},
                  32);
  // Bad schemes, an undecodable file and a good image in one call: a failing item does not spoil
  // the others.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["key"], "clear");
  EXPECT_EQ(out[0]["hot"], json::parse("[0.0,0.0]"));  // alpha 100 everywhere: no opaque pixel
  EXPECT_EQ(image_requests().size(), 2u);              // none for ftp or HTTPS in capitals

  // A 404 once: left out, not cached, and the next call downloads it again.
  fake->clear_log();
  fake->add_fault({{"path", "/img/hand.png"},
                   {"mode", "status"},
                   {"status", 404},
                   {"body", "no"},
                   {"count", 1}});
  EXPECT_EQ(load({item("h", img("hand.png"))}, 24), json::array());
  // Succeeds because the fault's count of 1 is used up and the earlier failure left no cache
  // entry.
  EXPECT_EQ(load({item("h", img("hand.png"))}, 24).size(), 1u);
  EXPECT_EQ(image_requests().size(), 2u);

  // A server slower than the time-out, and a body over the cap.
  ql::ClientSettings s;
  // Far below the 1500 ms delay, so the time-out ends the download first.
  s.image_fetch_timeout = std::chrono::milliseconds(300);
  ql::set_client_settings(s);
  fake->add_fault(
      {{"path", "/img/arrow.png"}, {"mode", "delay"}, {"delay_ms", 1500}, {"count", 1}});
  EXPECT_EQ(load({item("a", img("arrow.png"))}, 20), json::array());
  // Back to the default time-out, so the cap alone explains the next failure. A PNG's signature,
  // header, end chunk and data chunk framing already take 57 bytes, leaving 7 of the 64 for
  // compressed pixels, too few for this image.
  s = {};
  s.max_image_bytes = 64;
  ql::set_client_settings(s);
  EXPECT_EQ(load({item("a", img("arrow.png"))}, 20), json::array());
}

TEST_F(TryonLoadTest, ArgumentErrorsArePlainTexts) {
  // In turn: an unknown rule, a missing rule, a negative px, and items that are not an array.
  for (json args :
       {json{{"items", json::array({{{"key", "a"}, {"url", "u"}, {"rule", "left"}}})}, {"px", 32}},
        json{{"items", json::array({{{"key", "a"}, {"url", "u"}}})}, {"px", 32}},
        json{{"items", json::array()}, {"px", -1}}, json{{"items", "arrow"}, {"px", 32}}}) {
    auto a = call("tryon_load", args);
    ASSERT_EQ(a.kind, Answer::Kind::Failure) << args.dump();
    // A bare JSON string, unlike the object with kind and message that a failed download gives.
    EXPECT_TRUE(json::parse(a.text).is_string()) << a.text;
  }
  // The first bad argument in order is the one named: `items` before `px`.
  auto both = call("tryon_load", {{"items", 5}});
  ASSERT_EQ(both.kind, Answer::Kind::Failure);
  EXPECT_NE(json::parse(both.text).get<std::string>().find("`items`"), std::string::npos)
      << both.text;
  // Arguments are checked as a whole before the first download starts.
  EXPECT_TRUE(image_requests().empty());
}

TEST_F(TryonLoadTest, FetchBytesErrors) {
  auto bad = fetch_bytes(*state, "ftp://x/y.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ql::AppError::other("bad image url"));
  auto missing = fetch_bytes(*state, img("missing.png"));
  ASSERT_FALSE(missing);
  // The HTTP status line becomes the message, while a refused scheme above is reported without a
  // network kind.
  EXPECT_EQ(missing.error(), ql::AppError::network("image 404 Not Found"));
  fake->add_fault({{"path", "/img/hand.png"},
                   {"mode", "status"},
                   {"status", 503},
                   {"body", "busy"},
                   {"count", 1}});
  EXPECT_EQ(fetch_bytes(*state, img("hand.png")).error(),
            ql::AppError::network("image 503 Service Unavailable"));
  // Expects nothing to listen on port 1. Just the kind is compared, since the connection error's
  // wording depends on the system.
  auto refused = fetch_bytes(*state, "http://127.0.0.1:1/img/a.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ql::AppError::Kind::Network);
}

TEST_F(TryonLoadTest, PaletteAnswersColoursNullOrTheDownloadError) {
  auto a = call("tryon_palette", {{"url", img("arrow.png?x=1")}});
  ASSERT_EQ(a.kind, Answer::Kind::Json);
  // One solid colour fills all three places: 255, 136, 0 is ff8800.
  EXPECT_EQ(json::parse(a.text), json::parse(R"(["#ff8800","#ff8800","#ff8800"])"));
  EXPECT_EQ(image_requests().at(0)["resize_w"], 96);

  // An image without opaque pixels and a file that cannot be decoded both answer null; a failed
  // download is an error instead.
  EXPECT_EQ(call("tryon_palette", {{"url", img("clear.png")}}).text, "null");
  EXPECT_EQ(call("tryon_palette", {{"url", img("text.png")}}).text, "null");

  auto missing = call("tryon_palette", {{"url", img("missing.png")}});
  ASSERT_EQ(missing.kind, Answer::Kind::Failure);
  EXPECT_EQ(json::parse(missing.text),
            json::parse(
                R"({"code":null,"kind":"network","message":"image 404 Not Found","status":null})"));
  auto ftp = call("tryon_palette", {{"url", "ftp://x/a.png"}});
  // AppError::other, seen in the fetch_bytes test, reaches the page as kind "unknown".
  EXPECT_EQ(json::parse(ftp.text)["kind"], "unknown");
  EXPECT_EQ(json::parse(ftp.text)["message"], "bad image url");
}

TEST(TryonCacheBound, LeastRecentlyUsedGoesFirst) {
  auto frames = [](std::size_t bytes) {
    skin::TryonFrames t;
    t.key = "k";
    t.frames = {std::string(bytes, 'x')};
    return t;
  };
  // The cost of one entry with a one-letter url, measured rather than assumed, so the bound below
  // holds exactly three of them.
  const std::size_t one = ql::TryonCache::entry_bytes("a", frames(1000));
  ql::TryonCache cache(3 * one);
  cache.store("a", 32, frames(1000));
  cache.store("b", 32, frames(1000));
  cache.store("c", 32, frames(1000));
  EXPECT_EQ(cache.size(), 3u);
  // The lookup itself refreshes a, which leaves b as the oldest when d needs room.
  EXPECT_TRUE(cache.find("a", 32));  // a is now the most recent
  cache.store("d", 32, frames(1000));
  EXPECT_FALSE(cache.find("b", 32));
  EXPECT_TRUE(cache.find("a", 32));
  EXPECT_TRUE(cache.find("c", 32));
  EXPECT_TRUE(cache.find("d", 32));
  EXPECT_LE(cache.bytes(), cache.max_bytes());

  // Replacing keeps one entry; an entry larger than the whole bound is not kept.
  cache.store("a", 32, frames(500));
  EXPECT_EQ(cache.size(), 3u);
  // Ten times one entry exceeds the bound of three, so it is turned away without evicting the
  // entries already there.
  cache.store("huge", 32, frames(10 * one));
  EXPECT_FALSE(cache.find("huge", 32));
  EXPECT_EQ(cache.size(), 3u);
  // Lowering the bound evicts at once, not at the next store. The shrunken a and one full entry
  // together exceed it, so a single entry remains.
  cache.set_max_bytes(one);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_LE(cache.bytes(), one);
  // Same url, other px: a separate entry.
  ql::TryonCache c2;
  c2.store("u", 16, frames(10));
  EXPECT_FALSE(c2.find("u", 32));
}

}  // namespace
}  // namespace app
