/*
 * Checks how a request is signed: a small JSON record of time, path and version is encrypted with
 * an RSA public key and sent as a header beside the token. The time in it is the local clock plus
 * an offset learned from the Date header of replies. Both the loaded key and that offset belong to
 * the whole process, so the test key must be in QL_API_PUBKEY before the first encryption, cases
 * that need another key run in a child process, and the clock tests put the offset back to 0. The
 * remaining tests cover date parsing and URL text helpers.
 */
#include "ql/sign.h"

#include <gtest/gtest.h>
#include <openssl/encoder.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/client_test_support.h"
#include "ql/json.h"
#include "ql/url_text.h"

namespace {

using ql::testing::KeyPair;

// One key pair per test process, set as QL_API_PUBKEY before the first encryption.
const KeyPair& test_key() {
  // The initializer of a function-local static runs once, so every caller gets the same pair and a
  // later call does not overwrite QL_API_PUBKEY, which some tests change.
  static const KeyPair key = [] {
    KeyPair k = ql::testing::make_rsa_key();
    ::setenv("QL_API_PUBKEY", k.public_pem.c_str(), 1);
    return k;
  }();
  return key;
}
struct KeyEnvironment : ::testing::Environment {
  void SetUp() override { test_key(); }
};
// Registered during static initialization, so SetUp runs before the first test whichever tests are
// selected. GoogleTest owns the object and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new KeyEnvironment);

ql::HttpHeaders date_header(const std::string& value) {
  ql::HttpHeaders h;
  h.items.emplace_back("date", value);
  return h;
}

// An HTTP date `seconds` away from the local clock.
std::string date_at_offset(long long seconds) {
  // The division drops the milliseconds, so the date can lie up to 999 ms earlier than asked: at
  // local time ...000,900 ms an offset of 45 gives a date 44,100 ms ahead. The clock tests allow
  // for this.
  std::time_t t = static_cast<std::time_t>(ql::now_ms() / 1000 + seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

ql::ApiClient client_for(std::string base) {
  auto c = ql::HttpClient::create({"Quillon/2.0.0 (win)", std::chrono::seconds(15)});
  return ql::ApiClient{std::move(base), "2.0.0", *c};
}

TEST(SigningRecord, IsCompactWithKeysInByteOrder) {
  const std::string r = ql::signing_record("/home/data", 1'700'000'000'000ULL, "2.0.0");
  EXPECT_EQ(r, R"({"timestamp":1700000000000,"url":"/home/data","versionInfo":"win_2.0.0"})");
  // Counted by part: 27 bytes up to the comma after the timestamp, 19 for the url member with its
  // comma, 26 for versionInfo and the closing brace. One added space would break the count.
  EXPECT_EQ(r.size(), 72u);
  // Strings are escaped as JSON requires, UTF-8 kept.
  EXPECT_EQ(ql::signing_record("/a\"b/你", 0, "1"),
            "{\"timestamp\":0,\"url\":\"/a\\\"b/你\",\"versionInfo\":\"win_1\"}");
}

TEST(EncryptForApi, RoundTripsWithThePrivateHalfAndDiffersEveryCall) {
  const std::string plain = ql::signing_record("/cursors/search", ql::now_ms(), "2.0.0");
  auto a = ql::encrypt_for_api(plain);
  auto b = ql::encrypt_for_api(plain);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);  // random padding
  // The text becomes a header value, so it must stay on one line: 256 bytes give 344 base64
  // characters, which an encoder that wraps its lines would split.
  EXPECT_EQ(a->find('\n'), std::string::npos);
  EXPECT_EQ(ql::testing::base64_decode(*a).size(), 256u);  // modulus length of a 2048-bit key
  // Opening with the test's private half also proves that the key came from QL_API_PUBKEY and not
  // from the built-in one.
  EXPECT_EQ(ql::testing::rsa_open(test_key().private_pem, *a), plain);
  EXPECT_EQ(ql::testing::rsa_open(test_key().private_pem, *b), plain);
}

TEST(EncryptForApi, RefusesAPlaintextLongerThanTheKeyAllows) {
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves 256 - 11 = 245 for
  // the text. One byte more must give an error, not a shortened text.
  EXPECT_TRUE(ql::encrypt_for_api(std::string(245, 'x')).has_value());
  auto r = ql::encrypt_for_api(std::string(246, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("unknown"));
  EXPECT_TRUE(r.error().message().starts_with("encrypt: ")) << r.error().message();
}

TEST(EncryptForApi, AKeyThatFailsToLoadFailsEveryCallWithTheSameText) {
  // The "threadsafe" style runs the test program afresh for the child, so no key is loaded there
  // yet, even if earlier tests in this process have already encrypted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The key is read at the first encryption and its outcome kept, so the bad key has to be set
  // before that call. The child reports through its exit code, 0 when both calls failed with the
  // same text.
  EXPECT_EXIT(
      {
        ::setenv("QL_API_PUBKEY",
                 "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n", 1);
        auto a = ql::encrypt_for_api("x");
        // Putting a good key in place later changes nothing: the failure is kept for the run.
        ::setenv("QL_API_PUBKEY", test_key().public_pem.c_str(), 1);
        auto b = ql::encrypt_for_api("x");
        const bool ok = !a && !b && a.error().message().starts_with("public key: ") &&
                        a.error().message() == b.error().message();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EncryptForApi, AcceptsAPkcs1PemKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child makes its own key pair, so encrypting and opening both have to happen inside
  // it; the parent's private key would not match. The exit code is 0 when the PEM has the PKCS#1
  // label and the text comes back unchanged.
  EXPECT_EXIT(
      {
        // The same key written as "RSA PUBLIC KEY".
        BIO* in = BIO_new_mem_buf(test_key().public_pem.data(), -1);
        EVP_PKEY* k = PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
        BIO* out = BIO_new(BIO_s_mem());
        // The PKCS#1 form ("RSA PUBLIC KEY"), through OpenSSL 3's encoder.
        OSSL_ENCODER_CTX* enc =
            OSSL_ENCODER_CTX_new_for_pkey(k, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
        OSSL_ENCODER_to_bio(enc, out);
        OSSL_ENCODER_CTX_free(enc);
        const std::string pkcs1 = ql::testing::bio_text(out);
        EXPECT_EQ(pkcs1.rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u) << pkcs1;
        ::setenv("QL_API_PUBKEY", pkcs1.c_str(), 1);
        auto a = ql::encrypt_for_api("hello");
        std::exit(pkcs1.find("BEGIN RSA PUBLIC KEY") != std::string::npos && a &&
                          ql::testing::rsa_open(test_key().private_pem, *a) == "hello"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BuiltinKey, IsAPublicKeyOnly) {
  const auto pem = ql::builtin_api_pubkey();
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----"));
  EXPECT_EQ(pem.find("PRIVATE"), std::string_view::npos);
}

TEST(BuiltinKey, IsCarriedScrambledAndRestoredForUse) {
  // No line of the key's text is found in the program file; the lines are taken from the
  // restored key at run time, so this test does not carry them either.
  const std::string pem = ql::builtin_api_pubkey();
  // On Linux this link leads to the running test program, which has the library's key data in it
  // if linked statically.
  std::ifstream exe("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(exe.good());
  const std::string program((std::istreambuf_iterator<char>(exe)), {});
  // An empty or cut-off read would let every search below succeed without proving anything, so a
  // minimum size is required first.
  ASSERT_GT(program.size(), 100'000u);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < pem.size();) {
    const auto end = pem.find('\n', at);
    // For a last line without a newline, end is npos and the count is huge; substr then stops at
    // the end of the text, and the next line ends the loop.
    const std::string line = pem.substr(at, end - at);
    at = end == std::string::npos ? pem.size() : end + 1;
    // Short remainders could turn up in the program by chance, and the BEGIN and END lines are
    // ordinary text that this test itself contains, so neither says anything about the key.
    if (line.size() < 16 || line.starts_with("-----")) continue;
    ++lines;
    EXPECT_EQ(program.find(line), std::string::npos) << line;
  }
  // Makes sure the loop compared something. A 2048-bit public key with the usual exponent is 294
  // bytes, or 392 base64 characters: six lines of 64 and a rest of 8, which is skipped above.
  EXPECT_GE(lines, 6u);

  // Without QL_API_PUBKEY the restored key encrypts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SetUp has set the variable in the child too, so it must be removed before the first encryption
  // there. The result can't be opened without the private half, so its length is checked instead.
  EXPECT_EXIT(
      {
        ::unsetenv("QL_API_PUBKEY");
        auto a = ql::encrypt_for_api("hello");
        std::exit(a && ql::testing::base64_decode(*a).size() == 256u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AttachSignedHeaders, AddsVersionInfoAndTheTokenAsStored) {
  auto client = client_for("https://127.0.0.1:9/api");
  const auto before = ql::now_ms();
  // The token ends in a lone 0xE4 byte, which is not valid UTF-8; it must reach the header byte
  // for byte, neither replaced nor refused.
  auto req = ql::attach_signed_headers(client, "GET", "/home/data", std::string("tok en\xE4"));
  ASSERT_TRUE(req.has_value());
  EXPECT_FALSE(req->error.has_value());
  EXPECT_EQ(req->url, "https://127.0.0.1:9/api/home/data");
  ASSERT_EQ(req->headers.size(), 2u);
  EXPECT_EQ(req->headers[0].first, "version-info");
  EXPECT_EQ(req->headers[1], (std::pair<std::string, std::string>("authorization", "tok en\xE4")));
  auto plain = ql::testing::rsa_open(test_key().private_pem, req->headers[0].second);
  ASSERT_TRUE(plain);
  auto rec = nlohmann::json::parse(*plain);
  EXPECT_EQ(rec["url"], "/home/data");
  EXPECT_EQ(rec["versionInfo"], "win_2.0.0");
  const auto ts = rec["timestamp"].get<std::uint64_t>();
  // The timestamp must fall between the clock readings taken before and after signing, both
  // shifted by the server offset, with 5 ms of slack on each side.
  EXPECT_GE(ts, before + ql::server_clock_offset() - 5);
  EXPECT_LE(ts, ql::now_ms() + ql::server_clock_offset() + 5);

  auto anon = ql::attach_signed_headers(client, "POST", "/x", std::nullopt);
  ASSERT_TRUE(anon.has_value());
  // Without a token there is no authorization header at all, not an empty one; version-info
  // remains.
  EXPECT_EQ(anon->headers.size(), 1u);
}

TEST(AttachSignedHeaders, BadTokenOrBaseLeavesTheRequestInItsErrorStateAndSendFails) {
  auto client = client_for("https://127.0.0.1:9");
  // DEL, newline and other control characters can't stand in a header value. Signing still returns
  // a request, but with error set, and send() then answers InvalidRequest. Tab is the exception
  // and is accepted below.
  for (std::string token : {std::string("a\x7F"), std::string("a\nb"), std::string("a\x01")}) {
    auto req = ql::attach_signed_headers(client, "GET", "/p", token);
    ASSERT_TRUE(req.has_value());
    ASSERT_TRUE(req->error.has_value());
    auto sent = client.client->send(std::move(*req));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, ql::HttpError::Kind::InvalidRequest);
    EXPECT_EQ(ql::network_error(sent.error()).kind_text(), std::string("network"));
  }
  auto tab = ql::attach_signed_headers(client, "GET", "/p", std::string("a\tb"));
  EXPECT_FALSE(tab->error.has_value());

  auto empty_base = client_for("");
  auto req = ql::attach_signed_headers(empty_base, "GET", "/p", std::nullopt);
  ASSERT_TRUE(req.has_value());  // signing still succeeds
  ASSERT_TRUE(req->error.has_value());
  // With no usable URL the request is already in its error state, so neither header is added.
  EXPECT_TRUE(req->headers.empty());
  EXPECT_FALSE(empty_base.client->send(std::move(*req)).has_value());
}

TEST(HttpDate, ParsesTheFixedFormatAndRefusesTheRest) {
  EXPECT_EQ(ql::http_date_ms("Sun, 06 Nov 1994 08:49:37 GMT"), 784'111'777'000);
  // Runs of blanks and tabs count as one separator, blanks at the ends are ignored, and the
  // weekday is not checked against the date.
  EXPECT_EQ(ql::http_date_ms("Sun,  06 Nov 1994\t08:49:37 GMT"), 784'111'777'000);
  EXPECT_EQ(ql::http_date_ms("  Xyz, 06 Nov 1994 08:49:37 GMT  "), 784'111'777'000);
  EXPECT_EQ(ql::http_date_ms("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  // Second 60, a leap second, is accepted and rolls over: 23 s after 08:49:37 is 08:50:00, hence
  // 784,111,777 + 23 = 784,111,800 s.
  EXPECT_EQ(ql::http_date_ms("Sun, 06 Nov 1994 08:49:60 GMT"), 784'111'800'000);
  // 31 February rolls into March: 3 March in 2023, 2 March in the leap year 2024.
  EXPECT_EQ(ql::http_date_ms("x, 31 Feb 2023 00:00:00 GMT"),
            ql::http_date_ms("x, 03 Mar 2023 00:00:00 GMT"));
  EXPECT_EQ(ql::http_date_ms("x, 31 Feb 2024 00:00:00 GMT"),
            ql::http_date_ms("x, 02 Mar 2024 00:00:00 GMT"));
  EXPECT_EQ(ql::http_date_ms("x, +6 Nov 1994 08:49:37 GMT"), 784'111'777'000);
  // A negative field counts with its value.
  EXPECT_EQ(ql::http_date_ms("x, 06 Nov 1994 -1:00:00 GMT"),
            ql::http_date_ms("x, 05 Nov 1994 23:00:00 GMT"));
  // The last four-digit year still parses; year 10000 is among the refused values below, as is
  // 1969, the year before the epoch.
  EXPECT_TRUE(ql::http_date_ms("x, 01 Jan 9999 00:00:00 GMT").has_value());

  // Most entries sit just past an accepted value: second 61 beside 60, day 32 beside 31, hour 24.
  // Month names and GMT are matched with case, and an empty field or a fourth time part is
  // refused.
  for (const char* bad :
       {"Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 nov 1994 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06 Nov 1969 08:49:37 GMT", "Sun, 06 Nov 10000 08:49:37 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:61 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x",
        "Sun, 06 Nov 1994 08:49:3a GMT", "Sun, 06 Nov 1994 08::37 GMT",
        "Sun, 06 Nov 1994 08:49:37:1 GMT", "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sun, 06 Nov 1994 08:49:37 GMT\x7F", "Sun, 0\xC3\xA9 Nov 1994 08:49:37 GMT", ""})
    EXPECT_FALSE(ql::http_date_ms(bad).has_value()) << bad;
}

// One test drives the process-wide offset through its whole story, in order.
TEST(ServerClock, FollowsTheDateHeaderAndReportsMovesOf30sOrMore) {
  // Start in step with the local clock.
  ql::parse_http_date(date_header(date_at_offset(0)));
  // The first parse may or may not report a move, depending on what earlier tests left, so its
  // result is ignored and only the offset is checked.
  ASSERT_EQ(ql::server_clock_offset(), 0);

  // A missing, malformed or out-of-range Date changes nothing.
  EXPECT_FALSE(ql::parse_http_date(ql::HttpHeaders{}));
  EXPECT_FALSE(ql::parse_http_date(date_header("Sun, 06 Nov 1994 08:49:37 UTC")));
  EXPECT_EQ(ql::server_clock_offset(), 0);

  // Within a few seconds: still 0, no move.
  EXPECT_FALSE(ql::parse_http_date(date_header(date_at_offset(5))));
  EXPECT_EQ(ql::server_clock_offset(), 0);

  // 45 s ahead: the offset becomes about 45,500 ms, moved.
  EXPECT_TRUE(ql::parse_http_date(date_header(date_at_offset(45))));
  // The Date has whole seconds, so the true distance is somewhere from 44 to 45 s; the margin of
  // 1,600 ms covers that and the time the test takes.
  EXPECT_NEAR(static_cast<double>(ql::server_clock_offset()), 45'000.0, 1'600.0);
  const auto signed_at = ql::signing_time();
  EXPECT_NEAR(static_cast<double>(signed_at - ql::now_ms()), 45'000.0, 1'600.0);

  // Again 45 s ahead: rewritten with about the same value, no move.
  EXPECT_FALSE(ql::parse_http_date(date_header(date_at_offset(45))));
  // A move is judged against the previous offset, not against 0: from about 45 s to about 45 s is
  // far below the 30 s limit.
  EXPECT_GE(ql::server_clock_offset(), 30'000);

  // Back in step: 0 again, moved.
  EXPECT_TRUE(ql::parse_http_date(date_header(date_at_offset(1))));
  EXPECT_EQ(ql::server_clock_offset(), 0);

  // The first Date value counts; names are matched without case.
  ql::HttpHeaders two;
  // The two values disagree on purpose: if the second were used, the offset would stay 0 and no
  // move would be reported.
  two.items = {{"Date", date_at_offset(-120)}, {"date", date_at_offset(0)}};
  EXPECT_TRUE(ql::parse_http_date(two));
  EXPECT_LE(ql::server_clock_offset(), -100'000);
  EXPECT_TRUE(ql::parse_http_date(date_header(date_at_offset(0))));
  EXPECT_EQ(ql::server_clock_offset(), 0);
}

// Comparing with the old offset and storing the new one must be a single step. If two replies both
// saw 0 and both reported the change to +100 s, the count would be 2 with the clock ahead, where
// the parity check wants an odd number.
TEST(ServerClock, ConcurrentRepliesEachReportTheirOwnMove) {
  ql::parse_http_date(date_header(date_at_offset(0)));
  std::atomic<int> moved{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (ql::parse_http_date(date_header(date_at_offset(i % 2 ? 100 : 0)))) ++moved;
    });
  for (auto& t : threads) t.join();
  const bool ends_ahead = ql::server_clock_offset() != 0;
  // Moves alternate between 0 and +100 s; the number of moves has the parity of the end state.
  EXPECT_EQ(moved.load() % 2, ends_ahead ? 1 : 0);
  // The offset starts at 0 and four threads send +100 s, so the first of them to be handled must
  // report a move.
  EXPECT_GE(moved.load(), 1);
  // Later tests in this process share the offset, so it goes back to 0.
  ql::parse_http_date(date_header(date_at_offset(0)));
}

TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%2Fb%zz%4", "a/b%zz%4"},
      {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"%e4%bd%A0", "\xE4\xBD\xA0"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a+b", "a+b"},
      {"%", "%"},
      {"%4", "%4"},
      {"%41%", "A%"},
      {"%2", "%2"},
      {"\xE4\xBD", "\xEF\xBF\xBD"},
      {"%E4%BDx", "\xEF\xBF\xBDx"},
      {"", ""},
  };
  // Escapes are turned into bytes first and the result is then made valid UTF-8, so "%E4%BDx"
  // becomes one replacement character (EF BF BD) and x. Incomplete or non-hex escapes stay as
  // written, and a plus sign is not a space.
  for (const auto& c : cases) EXPECT_EQ(ql::percent_decode(c.in), c.out) << c.in;
}

// A sequence that starts well and is cut short gives one replacement character; bytes that can't
// begin or continue a character give one each. So F0 9F 98 yields one, while ED A0 80 yields
// three, as A0 may not follow ED.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(ql::utf8_lossy("ok \xF0\x9F\x98\x80"), "ok \xF0\x9F\x98\x80");
  EXPECT_EQ(ql::utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(ql::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(ql::utf8_lossy("a\xF0\x9F\x98"), "a\xEF\xBF\xBD");                        // cut short
}

TEST(ThumbnailUrl, CutsTheQueryAndClampsTheWidth) {
  // Everything from the first question mark on is dropped before the resize query is added, and
  // the width is held to 16..250: 400 becomes 250 and 0 becomes 16.
  EXPECT_EQ(ql::thumbnail_url("/img/a.png?v=2", 400),
            "/img/a.png?x-oss-process=image/resize,w_250");
  EXPECT_EQ(ql::thumbnail_url("/img/a.png?v=2", 0), "/img/a.png?x-oss-process=image/resize,w_16");
  EXPECT_EQ(ql::thumbnail_url("https://h/a.png", 96),
            "https://h/a.png?x-oss-process=image/resize,w_96");
  EXPECT_EQ(ql::thumbnail_url("a?b?c", 16), "a?x-oss-process=image/resize,w_16");
}

TEST(NowMs, IsTheSystemClockInMilliseconds) {
  const auto a = ql::now_ms();
  const auto secs = static_cast<std::uint64_t>(std::time(nullptr));
  // The two clocks are read one after the other, so a second may turn over in between; the margin
  // of 2 keeps that from failing the test.
  EXPECT_NEAR(static_cast<double>(a / 1000), static_cast<double>(secs), 2.0);
}

}  // namespace
