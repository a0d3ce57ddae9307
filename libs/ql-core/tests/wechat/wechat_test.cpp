/*
 * Checks the QR sign-in calls from both ends. The text helpers (state, URLs, page scan, poll body,
 * JSON) are compared with exact strings and tables, while the start and poll calls run against a
 * FakeClient whose scripts and faults decide each answer and whose log shows what was sent.
 * Environment variables, endpoints and client settings are shared by the whole process, so a test
 * sets the ones it depends on before it calls the code.
 */
#include "ql/wechat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "../support/client_test_support.h"
#include "ql/client_settings.h"
#include "ql/url_text.h"

namespace {

using ql::QrPollStatus;
using K = QrPollStatus::Kind;
using ql::testing::FakeClient;

// Puts an environment variable back when the test's scope ends, even when an ASSERT returns early.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive the guard; the callers pass string
  // literals.
  const char* name_;
  // Empty optional means the variable was unset, which the destructor restores with unsetenv; a
  // variable set to "" is saved as "" and set again.
  std::optional<std::string> saved_;
};

TEST(WeChatState, NineDigitsInRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto s = ql::wechat_state();
    ASSERT_EQ(s.size(), 9u) << s;
    const auto n = std::stoull(s);
    // The lower bound rules out a leading zero, so the number has nine digits without padding.
    EXPECT_GE(n, 100'000'000u);
    EXPECT_LT(n, 999'999'999u);
    seen.insert(s);
  }
  // Values are random, so a few repeats are tolerated: 200 draws must give at least 191 different
  // states.
  EXPECT_GT(seen.size(), 190u);
}

TEST(WeChatUrl, BuiltFromTheSettingsReadAfreshEachTime) {
  EnvGuard a("QL_WECHAT_APPID"), r("QL_WECHAT_REDIRECT");
  // Empty endpoints select the public hosts that the expected URL below names, whatever was set
  // before.
  ql::set_wechat_endpoints({});
  ::unsetenv("QL_WECHAT_APPID");
  ::unsetenv("QL_WECHAT_REDIRECT");
  EXPECT_EQ(ql::wechat_appid().size(), 18u);
  EXPECT_EQ(ql::wechat_redirect_url().size(), 46u);
  EXPECT_TRUE(ql::wechat_redirect_url().ends_with("/clientCallback.html"));
  EXPECT_EQ(ql::wechat_redirect_url(), ql::builtin_wechat_redirect_url());

  ::setenv("QL_WECHAT_APPID", "wxAPP", 1);
  ::setenv("QL_WECHAT_REDIRECT", "https://h.example/a b?x=1&y=你-._~", 1);
  // The callback is percent-encoded byte by byte: the space becomes %20 rather than +, 你 becomes
  // its three UTF-8 bytes %E4%BD%A0, and -._~ stay as they are.
  EXPECT_EQ(ql::wechat_qr_url("123456789"),
            "https://open.weixin.qq.com/connect/qrconnect?appid=wxAPP&redirect_uri="
            "https%3A%2F%2Fh.example%2Fa%20b%3Fx%3D1%26y%3D%E4%BD%A0-._~"
            "&response_type=code&scope=snsapi_login&state=123456789#wechat_redirect");
  ::setenv("QL_WECHAT_APPID", "", 1);
  // A variable set to "" still counts as set: the appid comes out empty instead of falling back to
  // the built-in one.
  EXPECT_NE(ql::wechat_qr_url("1").find("appid=&redirect_uri="), std::string::npos);
  // Not valid UTF-8: the built-in value.
  ::setenv("QL_WECHAT_REDIRECT", "https://x/\xFF", 1);
  EXPECT_EQ(ql::wechat_redirect_url(), ql::builtin_wechat_redirect_url());
}

// A run needs at least eight characters and ends at the first one outside letters, digits, _ and
// -, or at the end of the text. The third case shows that the first marker decides alone: its
// seven characters are refused and the longer run behind the second marker is not tried.
TEST(WeChatQrPage, UuidIsTheRunBehindTheFirstMarker) {
  struct Case {
    const char* page;
    std::optional<std::string> uuid;
  } cases[] = {
      {R"(<img src="/connect/qrcode/abcDEF12_-"><script>)", "abcDEF12_-"},
      {R"(<img src="/connect/qrcode/abcdefgh?x=1">)", "abcdefgh"},
      {R"(/connect/qrcode/abcdefg" ... /connect/qrcode/abcdefghijkl")", std::nullopt},
      {R"(no code here)", std::nullopt},
      {R"(/connect/qrcode/)", std::nullopt},
      {R"(/connect/qrcode/0123456789abcdef)", "0123456789abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(ql::find_qr_uuid(c.page), c.uuid) << c.page;
}

// Code 405 means Confirmed only with a non-empty wx_code; without one it is Expired, as is any
// other number or text in the table that is not 408, 404 or 403. The two assignments may come in
// either order, a missing closing quote lets the code run to the end, and the code stays
// percent-encoded. Leading zeros are harmless, so 0000408 is Waiting.
TEST(WeChatPoll, BodyTable) {
  struct Case {
    const char* body;
    QrPollStatus want;
  } cases[] = {
      {"window.wx_errcode=408;window.wx_code='';", {K::Waiting, {}}},
      {"window.wx_errcode=404;", {K::Scanned, {}}},
      {"window.wx_errcode=403;", {K::Canceled, {}}},
      {"window.wx_errcode=405;window.wx_code='';", {K::Expired, {}}},
      {"window.wx_errcode=405;window.wx_code='C0DE%2F';", {K::Confirmed, "C0DE%2F"}},
      {"window.wx_errcode=405;window.wx_code='open", {K::Confirmed, "open"}},
      {"window.wx_code='X';window.wx_errcode=405;", {K::Confirmed, "X"}},
      {"window.wx_errcode=405;", {K::Expired, {}}},
      {"window.wx_errcode=402;", {K::Expired, {}}},
      {"window.wx_errcode=406;", {K::Expired, {}}},
      {"window.wx_errcode=407;", {K::Expired, {}}},
      {"window.wx_errcode=x408;", {K::Expired, {}}},
      {"window.wx_errcode=4294967296;", {K::Expired, {}}},
      {"window.wx_errcode=0000408;", {K::Waiting, {}}},
      {"", {K::Expired, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ql::read_poll_body(c.body), c.want) << c.body;
  EXPECT_EQ(ql::qr_poll_json({K::Confirmed, "a\"b"}), R"({"status":"confirmed","code":"a\"b"})");
  // The code member is left out when there is no code, not written as an empty string.
  EXPECT_EQ(ql::qr_poll_json({K::Waiting, {}}), R"({"status":"waiting"})");
  EXPECT_EQ(ql::qr_start_json({"u1", "https://x/connect/qrcode/u1"}),
            R"({"uuid":"u1","imageUrl":"https://x/connect/qrcode/u1"})");
}

TEST(WeChatPoll, UrlAndUuidCheck) {
  ql::set_wechat_endpoints({});
  EXPECT_EQ(ql::qr_poll_url("abc", 404),
            "https://lp.open.weixin.qq.com/connect/l/qrconnect?uuid=abc&last=404");
  // No last value drops the parameter altogether, whereas 0 above all counts as a value and is
  // sent as last=0.
  EXPECT_EQ(ql::qr_poll_url("abc", std::nullopt),
            "https://lp.open.weixin.qq.com/connect/l/qrconnect?uuid=abc");
  EXPECT_EQ(ql::qr_poll_url("", 0),
            "https://lp.open.weixin.qq.com/connect/l/qrconnect?uuid=&last=0");
  EXPECT_TRUE(ql::valid_uuid("Az09_-"));
  // The check looks at characters only, so an empty uuid passes it.
  EXPECT_TRUE(ql::valid_uuid(""));
  EXPECT_FALSE(ql::valid_uuid("a=b"));
  EXPECT_FALSE(ql::valid_uuid("é"));
  ql::ApiClient none;
  // The refusal has kind unknown, not network: it comes from the uuid check, since "=" could alter
  // the query.
  auto r = ql::wechat_qr_poll(none, "a=b", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "bad uuid");
  EXPECT_EQ(r.error().kind_text(), std::string("unknown"));
}

TEST(WeChatQr, StartThenPollTheScript) {
  FakeClient f;
  auto start = ql::wechat_qr_start(f.api);
  ASSERT_TRUE(start.has_value()) << start.error().message();
  EXPECT_GE(start->uuid.size(), 8u);
  EXPECT_EQ(start->image_url, f.fake->origin() + "/connect/qrcode/" + start->uuid);
  // The page was asked for with the app's id, the encoded callback and a fresh state.
  auto page = f.fake->log("/connect/qrconnect");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["query"]["redirect_uri"], ql::wechat_redirect_url());
  EXPECT_EQ(page[0]["query"]["state"].get<std::string>().size(), 9u);
  // The page request must not carry the API client's own headers.
  EXPECT_FALSE(page[0]["headers"].contains("version-info"));
  EXPECT_FALSE(page[0]["headers"].contains("authorization"));

  // One scripted answer is used per poll, in this order.
  f.fake->script_poll(nlohmann::json::array({{{"errcode", 408}},
                                             {{"errcode", 404}},
                                             {{"errcode", 408}},
                                             {{"errcode", 405}, {"code", "CODE42"}}}));
  f.fake->clear_log();
  // The front end passes 404 after scanned, nothing otherwise.
  std::optional<std::uint16_t> last;
  std::vector<QrPollStatus> seen;
  for (int i = 0; i < 4; ++i) {
    auto p = ql::wechat_qr_poll(f.api, start->uuid, last);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    seen.push_back(*p);
    // The value applies to the next poll only: the second answer is Scanned, so the third request
    // carries 404, and its Waiting answer clears it again for the fourth.
    last = p->kind == K::Scanned ? std::optional<std::uint16_t>(404) : std::nullopt;
  }
  EXPECT_EQ(seen,
            (std::vector<QrPollStatus>{
                {K::Waiting, {}}, {K::Scanned, {}}, {K::Waiting, {}}, {K::Confirmed, "CODE42"}}));
  auto polls = f.fake->log("/connect/l/qrconnect");
  ASSERT_EQ(polls.size(), 4u);
  std::vector<std::string> lasts;
  // "-" marks a request that had no last parameter.
  for (const auto& e : polls) lasts.push_back(e["query"].value("last", "-"));
  EXPECT_EQ(lasts, (std::vector<std::string>{"-", "-", "404", "-"}));
  EXPECT_EQ(polls[0]["query"]["uuid"], start->uuid);
}

TEST(WeChatQr, PageWithoutCodeAndFailures) {
  FakeClient f;
  // The page loads with status 200, but "short" has five characters, under the eight a uuid needs,
  // so the start fails on content.
  f.fake->add_fault({{"path", "/connect/qrconnect"},
                     {"status", 200},
                     {"body", "<img src=\"/connect/qrcode/short\">"},
                     {"content_type", "text/html"},
                     {"count", 1}});
  auto start = ql::wechat_qr_start(f.api);
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message(), "微信扫码页里没有找到二维码");
  EXPECT_EQ(start.error().kind_text(), std::string("unknown"));

  ql::ApiClient dead = f.api;
  // Both endpoints go to a loopback port where no connection is expected to succeed, so the page
  // request and the poll each end as network failures.
  ql::set_wechat_endpoints({"https://127.0.0.1:1", "https://127.0.0.1:1"});
  start = ql::wechat_qr_start(dead);
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().kind_text(), std::string("network"));
  auto poll = ql::wechat_qr_poll(dead, "abc", std::nullopt);
  ASSERT_FALSE(poll.has_value());
  EXPECT_EQ(poll.error().kind_text(), std::string("network"));
}

TEST(WeChatQr, TimeOutBeforeTheHeadIsWaitingDuringTheBodyIsAFailure) {
  FakeClient f;
  ql::testing::TimingsGuard guard;
  auto t = ql::client_settings();
  // 300 ms lies well below the 1500 ms delay scripted next, so the poll gives up before any reply
  // and LATE is never seen.
  t.qr_poll_timeout = std::chrono::milliseconds(300);
  ql::set_client_settings(t);
  f.fake->script_poll(
      nlohmann::json::array({{{"errcode", 405}, {"code", "LATE"}, {"delay_ms", 1500}}}));
  auto p = ql::wechat_qr_poll(f.api, "abcdefgh", std::nullopt);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->kind, K::Waiting);

  // The head arrives, then the body stops: a failure, not Waiting.
  f.fake->config({{"poll_idle_ms", 0}});
  // Five bytes of the body arrive, then nothing for 3000 ms, ten times the poll timeout. The reply
  // has begun by then, so the same timeout is reported as network.
  f.fake->add_fault({{"path", "/connect/l/qrconnect"},
                     {"mode", "stall_body"},
                     {"after_bytes", 5},
                     {"hold_ms", 3000},
                     {"count", 1}});
  p = ql::wechat_qr_poll(f.api, "abcdefgh", std::nullopt);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind_text(), std::string("network"));
}

}  // namespace
