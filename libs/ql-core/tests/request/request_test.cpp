/*
 * Exercises signed API requests from path checks to the parsed reply, and the HTTP client beneath
 * them. Most tests start a fake platform, clear its log, send through the real client and then
 * read from the log what arrived on the wire. The server clock offset belongs to the whole
 * process, so tests that depend on signing times put it back first, and those that skew it also
 * restore it at the end. TLS tests change environment variables, which are process-wide as well.
 */
#include "ql/request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "../support/client_test_support.h"
#include "ql/client_settings.h"
#include "ql/json.h"
#include "ql/sign.h"
#include "ql/url_text.h"

namespace {

using nlohmann::json;
using ql::testing::FakeClient;

// Writes the current time in the form of an HTTP Date header, for example "Thu, 01 Jan 1970
// 00:00:00 GMT". The day and month names follow the C locale, and whole seconds are the finest
// step.
std::string date_now() {
  std::time_t t = static_cast<std::time_t>(ql::now_ms() / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Puts the process-wide clock offset back to 0.
void reset_clock() {
  // The offset is moved the way a reply moves it: by a Date header, here holding this machine's
  // own time.
  ql::HttpHeaders h;
  h.items.emplace_back("date", date_now());
  ql::parse_http_date(h);
}

// Dots are fine inside a name, as in /a.b/c, /a/.b and /a/b., but a segment of one dot and two
// dots in a row are refused.
TEST(ApiPath, RuleAndItsDecodedForms) {
  for (const char* ok :
       {"/", "/cursors/search", "/a.b/c", "/a/%20b", "/%E4%BD%A0", "/a/.b", "/a/b.", "/a%3Fb"})
    EXPECT_TRUE(ql::check_api_path(ok).has_value()) << ok;
  // The rule also holds for what a path decodes to. /a%2F%2E%2E becomes /a/.., and /a/%252e%252e/b
  // becomes /a/%2e%2e/b and then /a/../b, so a single round of decoding would miss the second.
  // Backslashes, '#', line breaks, NUL and DEL are refused both raw and escaped where both forms
  // are listed.
  for (const char* bad : {"",
                          "x",
                          "a/b",
                          "/a/../b",
                          "/a..b",
                          "/a?b=1",
                          "/..",
                          "/a/./b",
                          "/.",
                          "/a/.",
                          "/a/%2e%2e/b",
                          "/a/%2E%2e/b",
                          "/a/.%2e/b",
                          "/%2e",
                          "/a/%252e%252e/b",
                          "/a%2F%2E%2E",
                          "/a%5Cb",
                          "/a\\b",
                          "/a#b",
                          "/a%23b",
                          "/a%00b",
                          "/a\nb",
                          "/a%0Ab",
                          "/a%7Fb"}) {
    auto r = ql::check_api_path(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    // The message repeats the path as it was given, not its decoded form.
    EXPECT_EQ(r.error().message(), "bad path " + std::string(bad));
    EXPECT_EQ(r.error().kind_text(), std::string("unknown"));
  }
}

// A space turns into '+', so a real '+' has to become %2B or it would read back as a space. '*',
// '-', '.' and '_' stay, while '~' is escaped, unlike in RFC 3986 escaping. Other text is escaped
// byte by byte: the three UTF-8 bytes of the Chinese character give three escapes.
TEST(FormUrlencode, SpaceAsPlusAndUpperCaseEscapes) {
  EXPECT_EQ(ql::form_urlencode("a b&c"), "a+b%26c");
  EXPECT_EQ(ql::form_urlencode("*-._~+/你"), "*-._%7E%2B%2F%E4%BD%A0");
  EXPECT_EQ(ql::form_urlencode(""), "");
}

// The wrapper puts status before body, while members inside the body come out sorted, at each
// depth: z, a{y, b} turns into a{b, y}, z.
TEST(ApiResponse, JsonFormAndSuccessTest) {
  EXPECT_EQ(ql::api_response_json({200, json{{"success", true}}}),
            R"({"status":200,"body":{"success":true}})");
  EXPECT_EQ(ql::api_response_json({204, nullptr}), R"({"status":204,"body":null})");
  EXPECT_EQ(ql::api_response_json({200, json::parse(R"({"z":1,"a":{"y":2,"b":3}})")}),
            R"({"status":200,"body":{"a":{"b":3,"y":2},"z":1}})");
  // Success takes status 200, an object as the body and a success member that is the boolean true.
  // The text "true", the number 1, a 201 and an array around the object each fail one of these.
  struct Case {
    std::uint16_t status;
    const char* body;
    bool ok;
  } cases[] = {{200, R"({"success":true})", true},
               {200, R"({"success":"true"})", false},
               {200, R"({"success":1})", false},
               {201, R"({"success":true})", false},
               {200, R"([{"success":true}])", false},
               {200, R"({})", false},
               {200, "null", false}};
  for (const auto& c : cases)
    EXPECT_EQ(ql::is_api_success({c.status, json::parse(c.body)}), c.ok) << c.body;
}

// White space around the value is allowed, but a second value after it makes the whole body null.
// A body that is not JSON gives null too, not an error.
TEST(ReplyBody, OneJsonValueOrNull) {
  EXPECT_EQ(ql::parse_reply_body(" {\"a\":1}\n"), json({{"a", 1}}));
  EXPECT_EQ(ql::parse_reply_body(""), nullptr);
  EXPECT_EQ(ql::parse_reply_body("<html></html>"), nullptr);
  EXPECT_EQ(ql::parse_reply_body("{} {}"), nullptr);
  // A byte-order mark is no white space.
  EXPECT_EQ(ql::parse_reply_body("\xEF\xBB\xBF{\"a\":1}"), nullptr);
  // Invalid UTF-8 does not cost the reply: the byte 0xFF is replaced by U+FFFD, whose UTF-8 form
  // is EF BF BD, and the rest is parsed.
  EXPECT_EQ(ql::parse_reply_body("\"a\xFF\""), json("a\xEF\xBF\xBD"));
}

TEST(SignedRequest, RefusesMethodsAndPathsWithNothingSent) {
  FakeClient f;
  f.fake->clear_log();
  struct Case {
    const char* method;
    const char* path;
    // Methods are compared with case, so get is refused. The method is checked before the path:
    // PUT with the bad path x reports the method.
    const char* message;
  } cases[] = {
      {"get", "/x", "unsupported method get"},       {"PUT", "/x", "unsupported method PUT"},
      {"PUT", "x", "unsupported method PUT"},        {"GET", "x", "bad path x"},
      {"POST", "/a/../b", "bad path /a/../b"},       {"GET", "/a?b=1", "bad path /a?b=1"},
      {"GET", "/a/%2e%2e/b", "bad path /a/%2e%2e/b"}};
  for (const auto& c : cases) {
    auto r = ql::signed_request(f.api, c.method, c.path, {}, std::nullopt, std::nullopt,
                                std::string("t"));
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().kind_text(), std::string("unknown"));
  }
  // The log was cleared before the loop, so an empty log shows that each refusal came before
  // anything was sent.
  EXPECT_EQ(f.fake->log().size(), 0u);
}

TEST(SignedRequest, SignedGetWithAQueryOpensWithOpensslToo) {
  FakeClient f;
  // The signed timestamp is compared with the local clock below, which works just when an earlier
  // test's offset is gone.
  reset_clock();
  f.fake->clear_log();
  auto r = ql::signed_request(f.api, "GET", "/cursors/search", {{"keyword", "a b&c"}}, std::nullopt,
                              std::nullopt, std::string("tok-1"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto log = f.fake->log();
  ASSERT_EQ(log.size(), 1u);
  const auto& e = log[0];
  EXPECT_EQ(e["method"], "GET");
  EXPECT_EQ(e["query_raw"], "keyword=a+b%26c");
  EXPECT_EQ(e["signature"]["verdict"], "ok") << e.dump();
  // The signed record covers the path without the query, although the request line carries
  // keyword=a+b%26c.
  EXPECT_EQ(e["signature"]["record"]["url"], "/cursors/search");
  EXPECT_EQ(e["signature"]["record"]["versionInfo"], "win_2.0.0");
  EXPECT_EQ(e["auth"], "tok-1");
  EXPECT_EQ(e["headers"]["user-agent"], "Quillon/2.0.0 (win)");
  EXPECT_EQ(e["headers"]["accept"], "*/*");
  EXPECT_FALSE(e["headers"].contains("content-type"));
  EXPECT_FALSE(e["headers"].contains("accept-encoding"));

  // A tool that is not ours opens the logged header with the platform's private key.
  const std::string b64 = e["headers"]["version-info"];
  // The header is base64 of the RSA ciphertext; openssl needs the raw bytes in a file.
  const auto cipher = ql::testing::base64_decode(b64);
  const std::string in = f.fake->work_dir() / "vi.bin";
  {
    // The stream closes at the end of this block, so the bytes are on disk before openssl reads
    // them.
    std::ofstream out(in, std::ios::binary);
    out.write(reinterpret_cast<const char*>(cipher.data()), static_cast<long>(cipher.size()));
  }
  const std::string cmd = "openssl pkeyutl -decrypt -inkey '" + f.fake->private_key_path() +
                          "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + in + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string plain;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) plain.append(buf, n);
  // pclose returns the command's exit status, so a failed decryption stops the test before its
  // output is parsed.
  ASSERT_EQ(::pclose(p), 0);
  auto rec = json::parse(plain);
  // The record is rebuilt from the decrypted timestamp and compared as text, so member order and
  // spacing count as well as the values.
  EXPECT_EQ(plain,
            ql::signing_record("/cursors/search", rec["timestamp"].get<std::uint64_t>(), "2.0.0"));
  EXPECT_NEAR(static_cast<double>(rec["timestamp"].get<std::uint64_t>()),
              static_cast<double>(ql::now_ms()), 10'000.0);
}

TEST(SignedRequest, EmptyQueryAddsNoQuestionMark) {
  FakeClient f;
  f.fake->clear_log();
  auto r =
      ql::signed_request(f.api, "GET", "/home/data", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  auto e = f.fake->log()[0];
  // The target is compared whole, so a bare '?' at the end would fail. Without a token the log
  // shows a null auth.
  EXPECT_EQ(e["target"], "/home/data");
  EXPECT_TRUE(e["auth"].is_null());
}

// An escape already in the path is kept: /%41/ does not become /%2541/. Spaces, quotes, angle
// brackets, backquotes, braces and non-ASCII bytes are escaped.
TEST(SignedRequest, PathsArePercentEncodedAsTheUrlStandardDoes) {
  EXPECT_EQ(ql::percent_encode_path("/a b/<x>\"q\"/`{}`/%41/\xC3\xA9"),
            "/a%20b/%3Cx%3E%22q%22/%60%7B%7D%60/%41/%C3%A9");
  EXPECT_EQ(ql::percent_encode_path("/cursors/detailData"), "/cursors/detailData");
}

// The sign value goes into the JSON body as one encrypted member, and the fake platform opens it
// again and logs its verdict and payload.
TEST(SignedRequest, SignIsEncryptedIntoTheBody) {
  FakeClient f;
  reset_clock();
  // Each row gives a body and the keys expected after signing. An object keeps its members and
  // gains sign, while a missing body, a null or an array gives way to an object with sign alone. A
  // sign member from the caller is overwritten.
  struct Case {
    std::optional<json> body;
    std::vector<std::string> keys;
  } cases[] = {{json{{"captchaId", "c1"}}, {"captchaId", "sign"}},
               {std::nullopt, {"sign"}},
               {json(nullptr), {"sign"}},
               {json::array({1, 2}), {"sign"}},
               {json{{"sign", "old"}, {"a", 1}}, {"a", "sign"}}};
  for (const auto& c : cases) {
    f.fake->clear_log();
    // The timestamp of 5 is a decoy: the payload that arrives must hold a current time in
    // milliseconds instead.
    auto r = ql::signed_request(f.api, "POST", "/login/loginByCode", {}, c.body,
                                json{{"phone", "13800000000"}, {"timestamp", 5}}, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    auto e = f.fake->log()[0];
    ASSERT_TRUE(e.contains("body_json")) << e.dump();
    std::vector<std::string> keys;
    // nlohmann objects iterate in key order, so the collected keys can be compared with the sorted
    // lists above.
    for (auto it = e["body_json"].begin(); it != e["body_json"].end(); ++it)
      keys.push_back(it.key());
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(e["body_canonical"], true);  // compact, keys in byte order
    EXPECT_EQ(e["headers"]["content-type"], "application/json");
    ASSERT_EQ(e["sign"]["verdict"], "ok") << e.dump();
    const auto& payload = e["sign"]["payload"];
    EXPECT_EQ(payload["phone"], "13800000000");
    ASSERT_TRUE(payload["timestamp"].is_number_unsigned());
    EXPECT_GT(payload["timestamp"].get<std::uint64_t>(), 1'600'000'000'000ULL);  // replaced
    if (c.body && c.body->is_object() && c.body->contains("a")) {
      EXPECT_NE(e["body_json"]["sign"], "old");
    }
  }
  // An empty sign object still yields a payload with the timestamp alone; a GET carries it as
  // a JSON body.
  f.fake->clear_log();
  // The body argument is absent here, so the body that arrives comes from the empty sign object
  // alone.
  auto r = ql::signed_request(f.api, "GET", "/home/data", {}, std::nullopt, json::object(),
                              std::nullopt);
  ASSERT_TRUE(r.has_value());
  auto e = f.fake->log()[0];
  EXPECT_EQ(e["method"], "GET");
  EXPECT_NE(e["headers"].value("content-length", "0"), "0") << e.dump();
  EXPECT_EQ(e["headers"]["content-type"], "application/json");
}

// An expected with a value means that a reply came back, whatever its status; callers tell success
// by is_api_success.
TEST(SignedRequest, StatusesAreAnswersNotFailures) {
  FakeClient f;
  // Without a token the platform answers 401; that is an answer.
  auto r = ql::signed_request(f.api, "GET", "/user/getUserInfo", {}, std::nullopt, std::nullopt,
                              std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body["code"], "UNAUTHORIZED");
  EXPECT_FALSE(ql::is_api_success(*r));

  f.fake->add_fault({{"path", "/boom"},
                     {"status", 500},
                     {"body", "<html>oops</html>"},
                     {"content_type", "text/html"}});
  r = ql::signed_request(f.api, "GET", "/boom", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 500);
  // The HTML is not JSON, so the body is null while the status 500 is kept.
  EXPECT_TRUE(r->body.is_null());

  f.fake->add_fault({{"path", "/empty"}, {"status", 204}});
  r = ql::signed_request(f.api, "GET", "/empty", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 204);
  EXPECT_TRUE(r->body.is_null());
}

// Walks through three cases in order, each building on the offset the one before left behind: the
// clock is wrong and gets corrected, the clock is already right, and the refusals go on after the
// correction.
TEST(SignedRequest, ClockSkewIsRetriedOnceWhenTheOffsetMoved) {
  FakeClient f;
  reset_clock();
  // The fake's clock runs two minutes ahead and one request is to be refused. The refusal's Date
  // moves the offset by about 120000 ms, which is what allows the retry.
  f.fake->set_skew_ms(120'000);
  f.fake->script_clock_skew(1);
  f.fake->clear_log();
  auto r =
      ql::signed_request(f.api, "GET", "/home/data", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  auto log = f.fake->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["status"], 400);
  // The second attempt is signed with the corrected clock.
  const auto t0 = log[0]["signature"]["record"]["timestamp"].get<std::int64_t>();
  const auto t1 = log[1]["signature"]["record"]["timestamp"].get<std::int64_t>();
  // The tolerance of 5 seconds covers the whole-second Date header and the time between the two
  // attempts.
  EXPECT_NEAR(static_cast<double>(t1 - t0), 120'000.0, 5'000.0);

  // The clock is right already: a CLOCK_SKEW reply is answered as it is, nothing resent.
  f.fake->script_clock_skew(1);
  f.fake->clear_log();
  r = ql::signed_request(f.api, "GET", "/home/data", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body["code"], "CLOCK_SKEW");
  EXPECT_EQ(f.fake->log().size(), 1u);

  // Skew on both attempts: two requests, never three; the second reply is answered.
  f.fake->set_skew_ms(-90'000);
  // Five refusals are more than the two requests allowed, so a longer retry loop would show up in
  // the log. The move from +120000 to -90000 changes the offset and allows the one retry.
  f.fake->script_clock_skew(5);
  f.fake->clear_log();
  r = ql::signed_request(f.api, "POST", "/login/loginByCode", {}, json{{"a", 1}}, json{{"p", 1}},
                         std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body["code"], "CLOCK_SKEW");
  log = f.fake->log();
  ASSERT_EQ(log.size(), 2u);
  // A fresh sign payload for the second attempt.
  EXPECT_NE(log[0]["body_json"]["sign"], log[1]["body_json"]["sign"]);
  // The offset outlives this test's fake platform, so both clocks go back to normal before later
  // tests sign.
  f.fake->set_skew_ms(0);
  f.fake->script_clock_skew(0);
  reset_clock();
}

// A retry must depend on whether the offset differs from the one the request was signed with, not
// on whether its own reply moved it. Here B's reply has already moved it, so a check of A's reply
// alone would give up with a 400.
TEST(SignedRequest, ClockSkewIsRetriedWhenAnotherReplyMovedTheClockMeanwhile) {
  FakeClient f;
  reset_clock();
  f.fake->set_skew_ms(120'000);
  // A count of 1 delays just the first request to this path, so the retry is not held up.
  f.fake->add_fault({{"path", "/home/notice"}, {"mode", "delay"}, {"delay_ms", 900}, {"count", 1}});
  f.fake->clear_log();
  // A is signed with offset 0 and held by the platform; B's reply moves the offset; then A
  // is refused for skew with a Date that no longer moves it.
  auto a = std::async(std::launch::async, [&] {
    return ql::signed_request(f.api, "GET", "/home/notice", {}, std::nullopt, std::nullopt,
                              std::nullopt);
  });
  // Gives A time to be signed with the old offset and sent, while staying well inside the 900 ms
  // for which it is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto b =
      ql::signed_request(f.api, "GET", "/home/data", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(b.has_value());
  ASSERT_GE(ql::server_clock_offset(), 100'000);
  // Set after B has finished, so that the one refusal falls on A and not on B.
  f.fake->script_clock_skew(1);
  auto ra = a.get();
  ASSERT_TRUE(ra.has_value());
  EXPECT_EQ(ra->status, 200);
  EXPECT_EQ(f.fake->log("/home/notice").size(), 2u);
  f.fake->set_skew_ms(0);
  reset_clock();
}

// Each failure here comes back as an error of kind network, whether the server is slow, the port
// is closed, the URL cannot be built or a header value cannot be sent.
TEST(SignedRequest, TransportFailuresAreNetworkAndNeverRetried) {
  FakeClient f;
  ql::testing::TimingsGuard guard;
  auto t = ql::client_settings();
  t.request_timeout = std::chrono::milliseconds(400);
  ql::set_client_settings(t);
  f.fake->add_fault({{"path", "/slow"}, {"mode", "delay"}, {"delay_ms", 3000}});
  f.fake->clear_log();
  const auto start = std::chrono::steady_clock::now();
  auto r = ql::signed_request(f.api, "GET", "/slow", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("network"));
  // The reply is held for 3000 ms and the timeout is 400 ms, so ending before 2500 ms shows that
  // the timeout ended the request and not the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(f.fake->log("/slow").size(), 1u);

  // A closed port.
  ql::ApiClient dead = f.api;
  // A copy is changed, so f.api still points at the fake platform for the token check at the end.
  dead.base = "https://127.0.0.1:1";
  r = ql::signed_request(dead, "GET", "/x", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("network"));
  EXPECT_FALSE(r.error().message().empty());

  // An empty base does not make a URL.
  dead.base = "";
  r = ql::signed_request(dead, "GET", "/x", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("network"));

  // A token with a DEL byte signs, then fails to send.
  r = ql::signed_request(f.api, "GET", "/home/data", {}, std::nullopt, std::nullopt,
                         std::string("a\x7F"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("network"));
}

TEST(HttpClient, TlsIsVerifiedAgainstTheConfiguredCa) {
  FakeClient f;
  // Without the test CA the fake's certificate is refused.
  ::unsetenv("CURL_CA_BUNDLE");
  ::unsetenv("SSL_CERT_FILE");
  // The client is created after both variables are cleared, so the fake's certificate has no known
  // issuer.
  auto plain = ql::HttpClient::create({"ua", std::chrono::seconds(5)});
  ql::HttpRequest req;
  req.url = f.fake->origin() + "/home/data";
  auto r = (*plain)->send(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ql::HttpError::Kind::Transport);
  // With it, the same request goes through, and a second one reuses the connection.
  ::setenv("CURL_CA_BUNDLE", f.fake->ca_path().c_str(), 1);
  // A new client is made after the variable is set, rather than reusing the one that refused.
  auto trusted = ql::HttpClient::create({"ua", std::chrono::seconds(5)});
  EXPECT_TRUE((*trusted)->send(req).has_value());
  EXPECT_TRUE((*trusted)->send(req).has_value());
}

// The CA file counts just when the URL's host equals the configured one. Both names reach the same
// server, so the refused rows differ from the accepted ones in the name alone.
TEST(HttpClient, AHostCaIsTrustedForItsOneHostOnly) {
  FakeClient f;
  ::unsetenv("CURL_CA_BUNDLE");
  ::unsetenv("SSL_CERT_FILE");
  const std::string port = std::to_string(f.fake->port());
  // The last row shows that the host is compared without regard to case.
  struct Case {
    const char* scope;  // the host the CA is trusted for
    std::string url;
    bool ok;
  } cases[] = {
      {"127.0.0.1", "https://127.0.0.1:" + port + "/home/data", true},
      // The same server under another of its names is not the platform's host.
      {"127.0.0.1", "https://localhost:" + port + "/home/data", false},
      {"localhost", "https://127.0.0.1:" + port + "/home/data", false},
      {"LocalHost", "https://localhost:" + port + "/home/data", true},
  };
  for (const auto& c : cases) {
    ql::HttpClientOptions o{"ua", std::chrono::seconds(5)};
    o.host_ca_host = c.scope;
    o.host_ca_file = f.fake->ca_path();
    auto client = ql::HttpClient::create(o);
    ql::HttpRequest req;
    req.url = c.url;
    auto r = (*client)->send(req);
    EXPECT_EQ(r.has_value(), c.ok) << c.scope << " " << c.url << (r ? "" : " " + r.error().message);
  }
  // The host comes without user, port or path, in lower case and, for IPv6, without its brackets.
  // Text that is not a URL gives an empty host.
  EXPECT_EQ(ql::url_host("https://User@Example.COM:8443/a?b"), "example.com");
  EXPECT_EQ(ql::url_host("https://[::1]:1/"), "::1");
  EXPECT_EQ(ql::url_host("not a url"), "");
}

TEST(HttpClient, BodiesOverTheCapAreRefused) {
  FakeClient f;
  ql::HttpRequest req;
  req.url = f.fake->origin() + "/home/data";
  // Ten bytes are fewer than the fake's reply to this path, so the cap is certain to be hit.
  req.max_body = 10;
  auto r = f.api.client->send(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ql::HttpError::Kind::TooLarge);
  // Streamed, the pieces arrive through the callback and the answer holds no body.
  req.max_body = ql::kDefaultMaxBody;
  std::string got;
  // The lambda writes to got by reference, so got has to live until send returns.
  req.on_data = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  auto s = f.api.client->send(req);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->body.empty());
  EXPECT_FALSE(got.empty());
}

}  // namespace

namespace {

// Sixteen threads send eight requests each through one client, 128 in all. A reply lost or a
// request sent twice would change the counts.
TEST(HttpClient, ManyThreadsShareOneClient) {
  FakeClient f;
  // Starts without an offset left by an earlier test, so the threads do not begin with skewed
  // timestamps.
  reset_clock();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 8; ++k) {
        // Each request gets its own keyword: thread 3 in round 5 sends 305, and since k stays
        // below 8, no two threads overlap.
        auto r = ql::signed_request(f.api, "GET", "/cursors/search",
                                    {{"keyword", std::to_string(i * 100 + k)}}, std::nullopt,
                                    std::nullopt, std::nullopt);
        // The threads just count; the checks run on the main thread once they have been joined.
        if (r && r->status == 200) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 128);
  auto log = f.fake->log("/cursors/search");
  ASSERT_EQ(log.size(), 128u);
  // Shows that signing works under load too: a header mixed up between threads would not get the
  // verdict ok.
  for (const auto& e : log) EXPECT_EQ(e["signature"]["verdict"], "ok");
}

}  // namespace
