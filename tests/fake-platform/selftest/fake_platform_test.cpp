// Self-test of the fake platform: it is driven from here with OpenSSL and a plain HTTPS client,
// never with the application's own client, so a fault in either side shows up on its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "fake_platform_fixture.h"

using lumetto::testing::FakePlatform;
using lumetto::testing::FakePlatformOptions;
using nlohmann::json;

namespace {

// Signed records carry wall-clock milliseconds since the epoch, so this needs system_clock; a
// steady clock has no link to the time the fake compares with.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string b64(const std::string& bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator; the
  // count it returns leaves that NUL out.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// RSAES-PKCS1-v1_5 with a PEM public key, the way the platform expects its signatures.
std::string encrypt(const std::string& pem, const std::string& plain) {
  // The BIO reads straight from the bytes of pem without a copy, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), (int)pem.size()),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) throw std::runtime_error("bad public key");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  // The padding can be chosen only after the init call has put the context into encrypt mode.
  EVP_PKEY_encrypt_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  std::size_t len = 0;
  auto in = reinterpret_cast<const unsigned char*>(plain.data());
  // With a null output the call just reports how much room is needed; the second call does the
  // work and sets len to the real length.
  EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, plain.size());
  std::string out(len, '\0');
  // This padding takes up at least 11 bytes of the RSA block, so a longer text than the key leaves
  // room for fails here. It is also random: encrypting the same text twice gives different bytes,
  // which is why the tests compare decrypted records and not header values.
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                       plain.size()) <= 0)
    throw std::runtime_error("encrypt failed");
  out.resize(len);
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string out;
  // Two hex digits and the terminating NUL that snprintf writes.
  char buf[3];
  for (unsigned char b : md) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Swaps in the URL-safe alphabet. A text that held neither '+' nor '/' would come out as normal
// base64 still, so a '-' is appended then: the result holds a character outside the standard
// alphabet whatever the random padding gave.
std::string url_safe(std::string s) {
  for (auto& ch : s) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  return s.find_first_of("-_") == std::string::npos ? s + "-" : s;
}

std::string percent_encode(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    char buf[4];
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

// Must not occur after a line break and "--" inside any part passed to form(), or that part would
// end early. The Content-Type header has to name the same text.
constexpr const char* kBoundary = "b0undary";
using FormFile = std::tuple<std::string, std::string, std::string, std::string>;

// A multipart body: text fields, then files as (field, file name, type, bytes).
std::string form(const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::vector<FormFile>& files) {
  const std::string b = kBoundary;
  std::string out;
  for (auto& [k, v] : fields)
    out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (auto& [field, name, mime, data] : files)
    out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
           name + "\"\r\nContent-Type: " + mime + "\r\n\r\n" + data + "\r\n";
  // The two dashes after the boundary close the body; with no fields and no files this is all that
  // is sent.
  return out + "--" + b + "--\r\n";
}

// A zip of stored entries (CRCs left zero: the fake reads names and offsets only).
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Appends the low bytes of v, lowest first, as zip files store numbers: 0x04034b50 in 4 bytes
  // comes out as 50 4b 03 04, the letters "PK" and two more bytes.
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // body takes a local header and the data of each entry, dir the matching central directory
  // record. They grow side by side because the directory has to follow the last entry.
  std::string body, dir;
  for (const auto& [name, data] : entries) {
    // Taken before this entry's header is appended, so it is the position where that header
    // starts; the directory record stores it below.
    const auto offset = static_cast<std::uint32_t>(body.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    le(body, 0x04034b50, 4);
    le(body, 20, 2), le(body, 0, 2), le(body, 0, 2), le(body, 0, 4), le(body, 0, 4);
    // Both sizes are the same number because the entry is stored and not compressed.
    le(body, size, 4), le(body, size, 4), le(body, static_cast<std::uint32_t>(name.size()), 2);
    le(body, 0, 2);
    body += name + data;
    le(dir, 0x02014b50, 4);
    le(dir, 20, 2), le(dir, 20, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, 0, 4);
    le(dir, size, 4), le(dir, size, 4), le(dir, static_cast<std::uint32_t>(name.size()), 2);
    le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, offset, 4);
    dir += name;
  }
  // The end record lets a reader find the directory from the tail of the file.
  std::string end;
  le(end, 0x06054b50, 4);
  le(end, 0, 4), le(end, static_cast<std::uint32_t>(entries.size()), 2);
  le(end, static_cast<std::uint32_t>(entries.size()), 2);
  // The directory's size, then its offset. The offset equals body.size() because dir is joined
  // directly after body.
  le(end, static_cast<std::uint32_t>(dir.size()), 4),
      le(end, static_cast<std::uint32_t>(body.size()), 4);
  le(end, 0, 2);
  return body + dir + end;
}

// Written by hand, since the order of the members and the absence of spaces belong to the format:
// the fake answers bad_record for the same data with spaces or in another order.
// record("/home/data", 1) gives {"timestamp":1,"url":"/home/data","versionInfo":"win_2.0.0"}.
std::string record(const std::string& path, std::int64_t ts, const std::string& version = "2.0.0") {
  return "{\"timestamp\":" + std::to_string(ts) + ",\"url\":\"" + path +
         "\",\"versionInfo\":\"win_" + version + "\"}";
}

// The tests share one fake with generated data, because starting a process and making the data
// anew for each would be slow. SetUp resets it before each test, and the tests count on that: many
// expect exactly one log entry or one upload. A test that needs other start options makes its own
// FakePlatform outside this class.
class FakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FakePlatformOptions o;
    o.make_data = true;
    fake_ = new FakePlatform(o);
  }
  static void TearDownTestSuite() {
    // Deleting the object ends the child process and removes its folder; left to program exit, a
    // plain pointer would run no destructor.
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override { fake_->reset(); }

  // Each call gives a separate connection, so a shorter time-out set by one test does not reach
  // the next. The server's certificate is checked against the test CA, so a fake that presents
  // another one fails the first request.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", fake_->port());
    c->set_ca_cert_path(fake_->ca_path().c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(10, 0);
    return c;
  }
  // Builds the version-info header: the record, encrypted with the public key, then base64. The
  // path must be the one the fake sees without its query string. A caller passes ts when it wants
  // to find the same time in the log or to sign for a shifted clock.
  std::string version_info(const std::string& path, std::int64_t ts = now_ms()) const {
    return b64(encrypt(fake_->public_key_pem(), record(path, ts)));
  }
  // A signed multipart POST with token "t": the status and the parsed reply.
  std::pair<int, json> send_form(httplib::SSLClient& c, const std::string& path,
                                 const std::string& body) const {
    // The path is used both as the target and in the signature, so it must carry no query here.
    auto r = c.Post(path.c_str(), signed_headers(path, "t"), body,
                    ("multipart/form-data; boundary=" + std::string(kBoundary)).c_str());
    if (!r) throw std::runtime_error("no reply");
    return {r->status, json::parse(r->body)};
  }

  // An empty token leaves the authorization header out altogether, which is how the tests ask
  // without being signed in. For a target with a query, callers pass the part before the '?'.
  httplib::Headers signed_headers(const std::string& path, const std::string& token = "") const {
    httplib::Headers h = {{"version-info", version_info(path)}};
    if (!token.empty()) h.emplace("authorization", token);
    return h;
  }
  // Signs a member of the JSON body, which is separate from the version-info header. The copy gets
  // a current timestamp; json keeps object keys sorted and dump() adds no spaces, so {"phone":
  // ...} becomes the compact text with phone before timestamp.
  json sign_member(const json& members) const {
    json payload = members;
    payload["timestamp"] = now_ms();
    return b64(encrypt(fake_->public_key_pem(), payload.dump()));
  }

  static FakePlatform* fake_;
};
// A static data member that is not inline needs this one definition outside the class.
FakePlatform* FakeTest::fake_ = nullptr;

TEST_F(FakeTest, SignedRequestIsAcceptedAndLoggedWithItsRecord) {
  auto c = client();
  // Kept in a variable so that the record in the log can be compared with the exact time that was
  // signed.
  auto ts = now_ms();
  auto r = c->Get("/home/data", {{"version-info", version_info("/home/data", ts)}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json body = json::parse(r->body);
  EXPECT_EQ(body["success"], true);
  EXPECT_TRUE(body.contains("msg") && body.contains("code"));
  EXPECT_FALSE(body["data"]["maximumDownloadsList"].empty());
  // Addresses in replies name the fake itself.
  EXPECT_EQ(body["data"]["maximumDownloadsList"][0]["coverUrl"].get<std::string>().rfind(
                fake_->origin(), 0),
            0u);
  EXPECT_TRUE(r->has_header("Date"));

  // The second half looks at the same request from the fake's side. The pattern leaves other paths
  // out, and the reset in SetUp makes one entry the right number.
  json log = fake_->log("/home/data");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["signature"]["verdict"], "ok");
  EXPECT_EQ(log[0]["signature"]["record"]["timestamp"], ts);
  EXPECT_EQ(log[0]["signature"]["record"]["url"], "/home/data");
  // Compares the decrypted text byte by byte, which the parsed members above cannot do: they would
  // not show a changed order or added spaces.
  EXPECT_EQ(log[0]["signature"]["plaintext"], record("/home/data", ts));
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["status"], 200);
}

TEST_F(FakeTest, BadSignaturesAreRefusedWithTheirVerdict) {
  std::string pem = fake_->public_key_pem();
  auto ts = std::to_string(now_ms());
  struct Case {
    const char* what;
    // nullopt sends no header at all, which is a different case from a header with a bad value.
    std::optional<std::string> header;
    const char* verdict;
  };
  // The cases move from the outside in: no header, text that is not base64, bytes that do not
  // decrypt, a record of the wrong form, and a well-formed record for another path. "abc" is valid
  // base64 of just three bytes, far less than an RSA block, so it fails at decryption and not
  // before.
  std::vector<Case> cases = {
      {"no header", std::nullopt, "missing"},
      {"not base64", "@@@@", "bad_base64"},
      {"URL-safe alphabet", url_safe(b64(encrypt(pem, record("/tag/liteList", now_ms())))),
       "bad_base64"},
      {"too short for the key", b64("abc"), "decrypt_failed"},
      {"spaces in the JSON",
       b64(encrypt(pem, "{\"timestamp\": " + ts +
                            ",\"url\":\"/tag/liteList\",\"versionInfo\":"
                            "\"win_2.0.0\"}")),
       "bad_record"},
      {"keys out of order",
       b64(encrypt(pem, "{\"url\":\"/tag/liteList\",\"timestamp\":" + ts +
                            ",\"versionInfo\":\"win_2.0.0\"}")),
       "bad_record"},
      {"extra member",
       b64(encrypt(pem, "{\"extra\":1,\"timestamp\":" + ts +
                            ",\"url\":\"/tag/liteList\",\"versionInfo\":\"win_2.0.0\"}")),
       "bad_record"},
      {"timestamp as text",
       b64(encrypt(pem, "{\"timestamp\":\"" + ts +
                            "\",\"url\":\"/tag/liteList\",\"versionInfo\":\"win_2.0.0\"}")),
       "bad_record"},
      {"full version with suffix", b64(encrypt(pem, record("/tag/liteList", 1, "2.0.0-beta.1"))),
       "bad_record"},
      {"another path", b64(encrypt(pem, record("/home/data", now_ms()))), "url_mismatch"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case expects a single log entry, so entries of the case before must go.
    fake_->clear_log();
    httplib::Headers h;
    if (k.header) h.emplace("version-info", *k.header);
    auto r = c->Get("/tag/liteList", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // The client gets the same status and code in each case; the reason is told in the log alone,
    // which is why the verdict is read from there.
    EXPECT_EQ(json::parse(r->body)["code"], "SIGN_INVALID");
    json log = fake_->log("/tag/liteList");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["signature"]["verdict"], k.verdict);
  }
}

TEST_F(FakeTest, DateHeaderFollowsTheSkewAndClockSkewIsScripted) {
  auto c = client();
  // The fake's clock now runs 45 s ahead. The request signed with local time still passes, because
  // no tolerance has been set yet and the skew shows just in the Date header.
  fake_->set_skew_ms(45000);
  auto r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::tm tm{};
  ASSERT_TRUE(strptime(r->get_header_value("Date").c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm));
  // timegm reads the fields as UTC, as the header gives them; mktime would shift the result by the
  // local time zone.
  auto date_ms = static_cast<std::int64_t>(timegm(&tm)) * 1000;
  // Date has whole seconds and the exchange itself takes time, so the difference may miss 45000 ms
  // by up to 2500.
  EXPECT_NEAR(static_cast<double>(date_ms - now_ms()), 45000.0, 2500.0);

  // A count of 1 spends itself on the next request: that one is refused although its signature is
  // good, and the one after it passes.
  fake_->script_clock_skew(1);
  r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["code"], "CLOCK_SKEW");
  r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  // With a tolerance, the signed time itself decides: local time is 45 s behind the fake.
  fake_->set_skew_tolerance_ms(30000);
  r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["code"], "CLOCK_SKEW");
  // Signed for the fake's clock: now + 45000 differs from its time by about 0, within the 30000
  // allowed, whereas the plain local time above was 45000 behind and was refused.
  r = c->Get("/tag/liteList", {{"version-info", version_info("/tag/liteList", now_ms() + 45000)}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(FakeTest, TokenEndpointsAnswer401WithoutToken) {
  auto c = client();
  // Each path is asked twice with a good signature, so the token alone makes the difference
  // between 401 and 200. Under the default policy a made-up token is enough, which lets other
  // tests use "t" without signing in.
  for (const char* path : {"/user/getUserInfo", "/cursors/myCollection", "/upload/mine"}) {
    SCOPED_TRACE(path);
    auto r = c->Get(path, signed_headers(path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    r = c->Get(path, signed_headers(path, "tok-any"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // From here on a token counts only if the fake itself gave it out, so the same made-up one is
  // refused.
  fake_->config({{"token_policy", "issued"}});
  auto r = c->Get("/user/getUserInfo", signed_headers("/user/getUserInfo", "tok-any"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(FakeTest, PhoneSignInChecksTheSignedMembersAndIssuesAToken) {
  auto c = client();
  // The puzzle has to be fetched first because sendCode needs its captchaId.
  auto cap = c->Get("/login/captcha", signed_headers("/login/captcha"));
  ASSERT_TRUE(cap);
  json puzzle = json::parse(cap->body)["data"];
  int gap = 180;  // make-test-data.py draws the gap there
  // The answer is 182 where the gap is 180, and the track ends on the same 182: a small miss is
  // accepted. The phone number travels inside the signed member and not in the open body.
  json send = {{"captchaId", puzzle["captchaId"]},
               {"captchaX", gap + 2},
               {"captchaTrack", json::array({{0, 0}, {120, gap + 2}})},
               {"sign", sign_member({{"phone", "13800138000"}})}};
  auto r = c->Post("/login/sendCode", signed_headers("/login/sendCode"), send.dump(),
                   "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  json log = fake_->log("/login/sendCode");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["sign"]["verdict"], "ok");
  EXPECT_EQ(log[0]["sign"]["payload"]["phone"], "13800138000");
  // dump() writes sorted keys and no spaces, the form the fake reports as canonical.
  EXPECT_TRUE(log[0]["body_canonical"].get<bool>());

  // The member is signed correctly and just the code is wrong, so the reply must blame the code
  // and not the signature.
  json wrong = {{"sign", sign_member({{"code", "000000"}, {"phone", "13800138000"}})}};
  r = c->Post("/login/loginByCode", signed_headers("/login/loginByCode"), wrong.dump(),
              "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["code"], "LOGIN_CODE_INVALID");
  // 123456 is the code the fake accepts for this phone.
  json right = {{"sign", sign_member({{"code", "123456"}, {"phone", "13800138000"}})}};
  r = c->Post("/login/loginByCode", signed_headers("/login/loginByCode"), right.dump(),
              "application/json");
  ASSERT_TRUE(r);
  std::string token = json::parse(r->body)["data"]["token"];
  EXPECT_FALSE(token.empty());
  // The query is part of the target but not of the signed path. The phone in the reply shows that
  // the token is tied to the account that signed in.
  r = c->Get("/user/getUserInfo?attachedOrder=false", signed_headers("/user/getUserInfo", token));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["data"]["phone"], "13800138000");

  // A sign member that is not ours is refused.
  json forged = {{"sign", b64(std::string(256, 'x'))}};
  r = c->Post("/login/loginByCode", signed_headers("/login/loginByCode"), forged.dump(),
              "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["code"], "SIGN_INVALID");
}

TEST_F(FakeTest, WeChatLoginLogoutAndProfileRules) {
  auto c = client();
  // Needed for the end of this test: under the default policy the token would still be accepted
  // after the logout.
  fake_->config({{"token_policy", "issued"}});
  // Signs the path, sends the JSON and returns status and parsed reply. A lost reply throws, since
  // the callers compare both values without a check of their own.
  auto post = [&](const std::string& path, const json& body, const std::string& token = "") {
    auto r = c->Post(path.c_str(), signed_headers(path, token), body.dump(), "application/json");
    if (!r) throw std::runtime_error("no reply for " + path);
    return std::pair{r->status, json::parse(r->body)};
  };
  EXPECT_EQ(post("/login/loginByWeChat", {{"code", ""}}).second["code"], "WECHAT_CODE_INVALID");
  auto [status, body] = post("/login/loginByWeChat", {{"code", "wx-1"}});
  ASSERT_EQ(status, 200);
  std::string token = body["data"]["token"];

  struct Nick {
    std::string name;
    bool ok;
  };
  // Letters of any script, digits, '_' and '-' pass; a space, an empty name and a full-width
  // exclamation mark do not. 40 characters is the longest accepted length and 41 the first
  // refused, so both sides of the limit are covered.
  std::vector<Nick> nicks = {{"小明_2024-x", true},
                             {std::string(40, 'a'), true},
                             {std::string(41, 'a'), false},
                             {"a b", false},
                             {"", false},
                             {"名字！", false}};
  for (const auto& n : nicks) {
    SCOPED_TRACE(n.name);
    auto [st, reply] = post("/user/updateNickName", {{"nickName", n.name}}, token);
    EXPECT_EQ(st == 200, n.ok);
    if (!n.ok) {
      EXPECT_EQ(reply["code"], "NICKNAME_INVALID");
    }
  }
  // The last accepted name is the one of 40 letters; the four refused after it have left the
  // stored name alone.
  EXPECT_EQ(fake_->state()["nickName"], std::string(40, 'a'));
  EXPECT_EQ(
      post("/user/clientInfo",
           {{"os", "win"}, {"osVersion", "6.1.0"}, {"arch", "x86_64"}, {"appVersion", "2.0.0"}},
           token)
          .first,
      200);
  // The other three members are missing, and the fake refuses the report instead of storing a part
  // of it.
  EXPECT_EQ(post("/user/clientInfo", {{"os", "win"}}, token).first, 400);

  // The token worked for the calls above, so the 401 that follows comes from the logout.
  auto r = c->Get("/login/logout", signed_headers("/login/logout", token));
  ASSERT_TRUE(r);
  r = c->Get("/user/getUserInfo", signed_headers("/user/getUserInfo", token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(FakeTest, MultipartPartsAreStoredByteExact) {
  auto c = client();
  std::string file(70000, '\0');
  // 31 is odd, so i * 31 cut to a byte runs through all 256 values, among them NUL, CR, LF and
  // '-'. A parser that handled the part as text would damage or shorten it.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31);
  std::string b = "XyZ123";
  // Three parts, each with its own difficulty: plain text, an empty value whose name uses the
  // extended percent-encoded form, and a file whose name holds an escaped quote.
  std::string body =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\ncat\r\n--" + b +
      "\r\nContent-Disposition: form-data; name*=utf-8''%E5%A4%B4\r\n\r\n\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"a\\\"b.png\"\r\nContent-Type: image/png\r\n\r\n" +
      file + "\r\n--" + b + "--\r\n";
  auto r = c->Post("/user/updateUserAvatar", signed_headers("/user/updateUserAvatar", "t"), body,
                   ("multipart/form-data; boundary=" + b).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  json up = fake_->uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_TRUE(up[0]["error"].is_null());
  json parts = up[0]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "idea");
  EXPECT_EQ(parts[0]["text"], "cat");
  // The extended name arrives decoded, while the flag below keeps the fact that it was sent in
  // that form.
  EXPECT_EQ(parts[1]["name"], "头");
  EXPECT_TRUE(parts[1]["name_extended"].get<bool>());
  EXPECT_EQ(parts[1]["size"], 0);
  // The fake reports the name twice: with the escape resolved, and exactly as it stood in the
  // header with its outer quotes and backslash.
  EXPECT_EQ(parts[2]["filename"], "a\"b.png");
  EXPECT_EQ(parts[2]["filename_raw"], "\"a\\\"b.png\"");
  EXPECT_EQ(parts[2]["content_type"], "image/png");
  EXPECT_EQ(parts[2]["size"], file.size());
  // Parts count from 0, so 2 is the file. Its bytes are fetched over the plain port and compared
  // whole, since a matching size would not show a changed byte.
  auto bytes = fake_->request("GET", "/__fake/uploads/" + up[0]["id"].dump() + "/parts/2");
  EXPECT_EQ(bytes.body, file);

  // Framing faults are named, not glossed over.
  std::vector<std::pair<std::string, std::string>> broken = {
      {"no closing boundary", "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"},
      {"LF only", "--" + b + "\nContent-Disposition: form-data; name=\"a\"\n\nx\n--" + b + "--"},
      {"no name", "--" + b + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n--" + b + "--"},
  };
  for (const auto& [what, raw] : broken) {
    SCOPED_TRACE(what);
    // Clears the uploads as well, so that uploads()[0] below is the one this case has sent.
    fake_->reset();
    r = c->Post("/user/updateUserAvatar", signed_headers("/user/updateUserAvatar", "t"), raw,
                ("multipart/form-data; boundary=" + b).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["code"], "MULTIPART_INVALID");
    // A refused upload is still recorded, with the reason in its error member.
    EXPECT_FALSE(fake_->uploads()[0]["error"].is_null());
  }
}

TEST_F(FakeTest, ChunkedUploadSessionResumesChecksAndPublishes) {
  auto c = client();
  // Small enough that the package needs three chunks: 65536 + 65536 + 18928 = 150000.
  fake_->config({{"max_chunk", 65536}});
  std::string pack(150000, 'p');
  // The pattern repeats every 251 bytes, which does not divide 65536, so a chunk stored at the
  // wrong offset changes the content and with it the hash.
  for (std::size_t i = 0; i < pack.size(); ++i) pack[i] = static_cast<char>(i % 251);
  auto sha = [](const std::string& s) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    char hex[65];
    // Each call writes two digits and a NUL; the last starts at 62 and its NUL at 64 just fits the
    // 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return std::string(hex, 64);
  };
  // The session announces size and hash before any byte is sent, which lets the fake recognise the
  // file later and check the finished upload.
  json session = {{"files", json::array({{{"field", "file"},
                                          {"mime", "application/zip"},
                                          {"name", "skin.zip"},
                                          {"sha256", sha(pack)},
                                          {"size", pack.size()}}})}};
  auto r = c->Post("/upload/session", signed_headers("/upload/session", "t"), session.dump(),
                   "application/json");
  ASSERT_TRUE(r);
  json data = json::parse(r->body)["data"];
  std::string sid = data["sessionId"];
  EXPECT_EQ(data["maxChunk"], 65536);
  EXPECT_EQ(data["files"][0]["received"], 0);

  // Sends the bytes of pack from offset on; substr shortens a length that runs past the end. sid
  // is captured by reference, so after the second session is opened the same lambda writes to that
  // one.
  auto chunk = [&](std::size_t offset, std::size_t len) {
    std::string q =
        "/upload/chunk?sessionId=" + sid + "&field=file&offset=" + std::to_string(offset);
    return c->Post(q.c_str(), signed_headers("/upload/chunk", "t"), pack.substr(offset, len),
                   "application/octet-stream");
  };
  r = chunk(0, 65536);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["data"]["received"], 65536);
  // 65536 bytes are stored, so a chunk at 70000 would leave a hole. The 409 reply repeats the
  // stored count, which tells a client where to go on.
  r = chunk(70000, 1000);  // a gap
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json::parse(r->body)["code"], "UPLOAD_CHUNK_GAP");
  EXPECT_EQ(json::parse(r->body)["data"]["received"], 65536);
  // The offset is right this time and the length is one byte over the limit, so the 413 can come
  // from the size alone.
  r = chunk(65536, 65537);  // over maxChunk
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);

  // A new session for the same file resumes where the first one stopped.
  r = c->Post("/upload/session", signed_headers("/upload/session", "t"), session.dump(),
              "application/json");
  ASSERT_TRUE(r);
  data = json::parse(r->body)["data"];
  sid = data["sessionId"];
  // The file is recognised although the session id is new; the refused chunks have not changed the
  // count.
  EXPECT_EQ(data["files"][0]["received"], 65536);
  ASSERT_TRUE(chunk(65536, 65536));
  // Finishing before the last bytes arrived is refused.
  std::string b = "BOUNDARY";
  // Hides the form() of this file within the test. It sends no file part: uploadSession names the
  // session that holds the bytes.
  auto form = [&](const std::string& session_id) {
    std::string out;
    for (auto [k, v] :
         std::vector<std::pair<std::string, std::string>>{{"tagIds", "[\"1\"]"},
                                                          {"name", "My skin"},
                                                          {"description", "d"},
                                                          {"publish", "0"},
                                                          {"uploadSession", session_id}})
      out +=
          "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    return out + "--" + b + "--\r\n";
  };
  // 131072 of the 150000 bytes are there at this point. The refusal must leave the session usable,
  // because the same id is finished below.
  r = c->Post("/upload/create", signed_headers("/upload/create", "t"), form(sid),
              "multipart/form-data; boundary=BOUNDARY");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["code"], "UPLOAD_INCOMPLETE");
  // The remaining 18928 bytes.
  ASSERT_TRUE(chunk(131072, pack.size() - 131072));
  r = c->Post("/upload/create", signed_headers("/upload/create", "t"), form(sid),
              "multipart/form-data; boundary=BOUNDARY");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string upload_id = json::parse(r->body)["data"]["uploadId"];

  r = c->Get(("/upload/pack?uploadId=" + upload_id).c_str(), signed_headers("/upload/pack", "t"));
  ASSERT_TRUE(r);
  std::string url = json::parse(r->body)["data"]["packUrl"];
  ASSERT_EQ(url.rfind(fake_->origin(), 0), 0u);
  // The reply holds an absolute address, while the client is bound to its host and takes just the
  // path, so the origin is cut off. The download carries no signature or token.
  auto dl = c->Get(url.substr(fake_->origin().size()).c_str());
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->body, pack);
  // Two sessions may be listed, so the second is picked by its id. If it were not found, verified
  // would stay false and the test would fail.
  json sessions = fake_->sessions();
  bool verified = false;
  for (const auto& s : sessions)
    if (s["id"] == sid) verified = s["files"][0]["sha256_ok"].get<bool>();
  EXPECT_TRUE(verified);
}

TEST_F(FakeTest, SingleRequestUploadThenUpdateKeepingThePackage) {
  auto c = client();
  auto send = [&](const std::string& path, const std::string& body) {
    return send_form(*c, path, body);
  };
  // The positions matter below: name is at index 1, and the first field appended later gets index
  // 4.
  std::vector<std::pair<std::string, std::string>> meta = {
      {"tagIds", "[]"}, {"name", "N"}, {"description", "D"}, {"publish", "0"}};
  // The fields are complete, so the missing file is the one reason left for a refusal.
  EXPECT_EQ(send("/upload/create", form(meta, {})).second["code"], "UPLOAD_NO_PACKAGE");
  auto [st, created] =
      send("/upload/create", form(meta, {{"file", "skin.zip", "application/zip", "PK-zip"},
                                         {"cover", "cover.jpg", "image/jpeg", "JPEG"}}));
  ASSERT_EQ(st, 200) << created;
  std::string id = created["data"]["uploadId"];

  // A copy, so that meta stays as it was. With packMode "keep" and coverMode "remove" the request
  // needs no file parts at all.
  auto update = meta;
  update.push_back({"uploadId", id});
  update.push_back({"packMode", "keep"});
  update.push_back({"coverMode", "remove"});
  update[1].second = "N2";
  auto [st2, updated] = send("/upload/update", form(update, {}));
  ASSERT_EQ(st2, 200) << updated;
  EXPECT_EQ(updated["data"]["uploadId"], id);
  json skins = fake_->state()["skins"];
  ASSERT_EQ(skins.size(), 1u);
  // "PK-zip" is 6 bytes long: the package survived an update that sent none, and the cover dropped
  // to 0.
  EXPECT_EQ(skins[0]["package_size"], 6);
  EXPECT_EQ(skins[0]["cover_size"], 0);
  EXPECT_EQ(skins[0]["fields"]["name"], "N2");
  // Index 4 is uploadId, after the four fields of meta. Just the id is wrong here, so the code
  // tells of an unknown upload and not of a bad form.
  auto unknown = update;
  unknown[4].second = "nope";
  EXPECT_EQ(send("/upload/update", form(unknown, {})).second["code"], "UPLOAD_NOT_FOUND");

  auto r = c->Get("/upload/mine?page=1", signed_headers("/upload/mine", "t"));
  ASSERT_TRUE(r);
  json mine = json::parse(r->body)["data"];
  EXPECT_EQ(mine["total"], 1);
  // Created with publish "0", so no review was asked for; the publish call below moves it to
  // pending.
  EXPECT_EQ(mine["list"][0]["review"], "none");
  r = c->Post("/upload/publish", signed_headers("/upload/publish", "t"),
              json({{"uploadId", id}}).dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(fake_->state()["skins"][0]["review"], "pending");
  r = c->Post("/upload/delete", signed_headers("/upload/delete", "t"),
              json({{"uploadId", id}}).dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_TRUE(fake_->state()["skins"].empty());
}

TEST_F(FakeTest, UploadsAreBuiltIntoTheCatalogueWithVersionsAndCovers) {
  auto c = client();
  // Slows the processing down to 600 ms, long enough to see the upload as queued before it is
  // done.
  fake_->config({{"upload_process_ms", 600}});
  const std::vector<std::pair<std::string, std::string>> meta = {
      {"tagIds", "[]"}, {"name", "Built"}, {"description", "D"}, {"publish", "0"}};
  // A GIF's logical screen is 3 x 2; the still made of it has that size.
  const std::string gif = std::string("GIF89a\x03\x00\x02\x00", 10) + "rest";
  // Two states, the first with two frames: the lists in the reply have one entry per state, so
  // they come to two and not three.
  const std::string two = stored_zip({{"skin.json", "{}"},
                                      {"arrow/0.png", "ARROW0"},
                                      {"arrow/1.png", "ARROW1"},
                                      {"help/0.png", "HELP0"}});
  auto [st, created] = send_form(*c, "/upload/create",
                                 form(meta, {{"file", "skin.zip", "application/zip", two},
                                             {"cover", "preview.gif", "image/gif", gif}}));
  ASSERT_EQ(st, 200) << created;
  const std::string id = created["data"]["uploadId"];
  // Signs the part before the '?'; without one, find gives npos and substr returns the whole path.
  // Parsing does not throw, as one caller looks at the status alone.
  auto get = [&](const std::string& path) {
    auto r = c->Get(path.c_str(), signed_headers(path.substr(0, path.find('?')), "t"));
    if (!r) throw std::runtime_error("no reply");
    return std::pair{r->status, json::parse(r->body, nullptr, false)};
  };
  auto mine = [&] { return get("/upload/mine?page=1").second["data"]["list"][0]; };
  EXPECT_EQ(mine()["status"], "queued");
  EXPECT_EQ(get("/cursors/detailData?cursorsId=" + id).first, 404) << "not in the catalogue yet";
  // Polls up to 200 times with pauses of 20 ms, so it gives up after a little more than four
  // seconds. It must run after each upload, because the catalogue shows the result when processing
  // is done.
  auto settled = [&] {
    for (int i = 0; i < 200; ++i) {
      if (mine()["status"] == "done") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(settled());

  auto detail = get("/cursors/detailData?cursorsId=" + id).second["data"];
  EXPECT_EQ(detail["cursors"]["version"], 1);
  EXPECT_EQ(detail["cursors"]["name"], "Built");
  ASSERT_EQ(detail["winList"].size(), 2u);
  EXPECT_EQ(detail["winList"][0]["name"], "正常选择");
  EXPECT_EQ(detail["macList"][1]["name"], "帮助选择");
  const std::string origin = fake_->origin();
  // Takes an absolute address of the fake and returns content type and bytes. With no reply both
  // are empty, so the comparison fails instead of a null result being read.
  auto body_of = [&](const std::string& url) {
    auto r = c->Get(url.substr(origin.size()).c_str());
    return r ? std::pair{r->get_header_value("Content-Type"), r->body}
             : std::pair<std::string, std::string>{};
  };
  EXPECT_EQ(body_of(detail["winList"][0]["url"]).second, "ARROW0");
  const std::string cover = detail["cursors"]["coverUrl"];
  // The upload was a GIF, yet the cover address ends in .png: the catalogue shows a still made of
  // it, and the GIF stays reachable under the same name with its own ending, as checked below.
  EXPECT_EQ(cover, origin + "/files/mem/uploads/" + id + "/custom-cover-anim.png?v=1");
  EXPECT_EQ(mine()["coverUrl"], cover);
  EXPECT_EQ(body_of(origin + "/files/mem/uploads/" + id + "/custom-cover-anim.gif").second, gif);
  const auto [still_type, still] = body_of(cover);
  EXPECT_EQ(still_type, "image/png");
  // Guards the substr below, which throws when the start lies past the end.
  ASSERT_GE(still.size(), 24u);
  // In a PNG bytes 16 to 23 hold width and height, four bytes each with the highest first. The
  // explicit length 8 is needed because the literal begins with a NUL.
  EXPECT_EQ(still.substr(16, 8), std::string("\0\0\0\x03\0\0\0\x02", 8)) << "3 x 2";

  // A new cover alone keeps the version; a new package makes the next one.
  auto update = meta;
  // packMode is added last on purpose: the pop_back further down takes away exactly that field.
  update.push_back({"uploadId", id});
  update.push_back({"packMode", "keep"});
  ASSERT_EQ(send_form(*c, "/upload/update",
                      form(update, {{"cover", "cover.png", "image/png", "PNGDATA"}}))
                .first,
            200);
  ASSERT_TRUE(settled());
  detail = get("/cursors/detailData?cursorsId=" + id).second["data"];
  // The version follows the package, so it is still 1, while the v in the cover address below has
  // gone up to 2.
  EXPECT_EQ(detail["cursors"]["version"], 1);
  EXPECT_EQ(detail["cursors"]["coverUrl"],
            origin + "/files/mem/uploads/" + id + "/custom-cover.png?v=2");
  // Removes packMode "keep", so that the next update replaces the package.
  update.pop_back();
  const std::string one = stored_zip({{"skin.json", "{}"}, {"arrow/0.png", "ARROW0"}});
  ASSERT_EQ(
      send_form(*c, "/upload/update", form(update, {{"file", "skin.zip", "application/zip", one}}))
          .first,
      200);
  ASSERT_TRUE(settled());
  detail = get("/cursors/detailData?cursorsId=" + id).second["data"];
  // Now the package has changed and the version moves, while the cover address keeps v=2 because
  // no cover was sent.
  EXPECT_EQ(detail["cursors"]["version"], 2);
  EXPECT_EQ(detail["macList"].size(), 1u) << "the removed help state is gone";
  EXPECT_EQ(detail["cursors"]["coverUrl"],
            origin + "/files/mem/uploads/" + id + "/custom-cover.png?v=2");
}

TEST_F(FakeTest, WeChatPagesAndScriptedLongPoll) {
  auto c = client();
  auto page = c->Get("/connect/qrconnect?appid=wx1&redirect_uri=x&state=123456789");
  ASSERT_TRUE(page);
  // The page offers the id just as part of the image address, so it is cut out of there.
  auto at = page->body.find("/connect/qrcode/");
  ASSERT_NE(at, std::string::npos);
  std::string uuid;
  // "/connect/qrcode/" has 16 characters, so the id starts at at + 16. It ends at the first
  // character that is not a letter, digit, '_' or '-', such as the quote closing the attribute.
  for (std::size_t i = at + 16;
       i < page->body.size() &&
       (std::isalnum(page->body[i]) || page->body[i] == '_' || page->body[i] == '-');
       ++i)
    uuid.push_back(page->body[i]);
  EXPECT_GE(uuid.size(), 8u);
  auto img = c->Get(("/connect/qrcode/" + uuid).c_str());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->get_header_value("Content-Type"), "image/png");
  // A PNG begins with one byte that is not text; the three letters follow it, hence the start at
  // 1.
  EXPECT_EQ(img->body.substr(1, 3), "PNG");

  // Four replies for the four polls below, handed out in this order, one for each request.
  fake_->script_poll(json::array({{{"errcode", 408}},
                                  {{"errcode", 404}},
                                  {{"errcode", 408}},
                                  {{"errcode", 405}, {"code", "wx-CODE-1"}}}));
  std::vector<std::string> bodies;
  // The second poll passes the last code along as a client would. The reply comes from the script,
  // so the value matters for the log check alone.
  for (const char* last : {"", "&last=404", "", ""}) {
    auto r = c->Get(("/connect/l/qrconnect?uuid=" + uuid + last).c_str());
    ASSERT_TRUE(r);
    bodies.push_back(r->body);
  }
  EXPECT_EQ(bodies[0], "window.wx_errcode=408;window.wx_code='';");
  EXPECT_EQ(bodies[1], "window.wx_errcode=404;window.wx_code='';");
  EXPECT_EQ(bodies[3], "window.wx_errcode=405;window.wx_code='wx-CODE-1';");
  json log = fake_->log("/connect/l/qrconnect");
  ASSERT_EQ(log.size(), 4u);
  // Entry 1 is the second poll. Entry 0 shows that the fake does not invent the member when the
  // query lacks it.
  EXPECT_EQ(log[1]["query"]["last"], "404");
  EXPECT_FALSE(log[0]["query"].contains("last"));

  // The sign-in window's page moves on to the callback with the code and the state.
  fake_->admin("POST", "wechat/page", {{"confirm_code", "wx-WIN"}, {"confirm_delay_ms", 0}});
  std::string cb = fake_->origin() + "/clientCallback.html";
  // The callback is an address inside a query, so its ':' and '/' are percent-encoded.
  page = c->Get(
      ("/connect/qrconnect?appid=wx1&redirect_uri=" + percent_encode(cb) + "&state=555666777")
          .c_str());
  ASSERT_TRUE(page);
  auto refresh = page->body.find("url=");
  ASSERT_NE(refresh, std::string::npos);
  // The address starts 4 characters after "url=" and runs to the next double quote; subtracting
  // refresh and those 4 from the quote's position gives its length.
  std::string next = page->body.substr(refresh + 4, page->body.find('"', refresh) - refresh - 4);
  // Inside HTML the '&' between parameters is written as &amp;, which has to be turned back before
  // the address can be requested.
  for (std::size_t p; (p = next.find("&amp;")) != std::string::npos;) next.replace(p, 5, "&");
  auto hop = c->Get(next.c_str());
  ASSERT_TRUE(hop);
  // The client does not follow redirects unless told to, so the 302 and its Location can be looked
  // at.
  EXPECT_EQ(hop->status, 302);
  EXPECT_EQ(hop->get_header_value("Location"), cb + "?code=wx-WIN&state=555666777");
  // A test can make the callback carry a state other than the one sent.
  fake_->admin("POST", "wechat/page", {{"confirm_state", "1"}});
  // The same address is asked again: the state is chosen when the request arrives, so the earlier
  // 555666777 in it gives way to the configured one.
  hop = c->Get(next.c_str());
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->get_header_value("Location"), cb + "?code=wx-WIN&state=1");
}

TEST_F(FakeTest, CatalogueListsFilterSortAndPage) {
  auto c = client();
  // Returns just the data member. The signature covers the path without the query.
  auto get = [&](const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    auto r = c->Get(target.c_str(), signed_headers(path, "t"));
    if (!r) throw std::runtime_error("no reply for " + target);
    return json::parse(r->body)["data"];
  };
  json all = get("/cursors/listByTagId?page=1&sort=new");
  EXPECT_EQ(all["total"], 8);
  // Starts at 1 to compare each item with the one before it. Newest comes first, and equal dates
  // are allowed.
  for (std::size_t i = 1; i < all["list"].size(); ++i)
    EXPECT_GE(all["list"][i - 1]["onShelfDate"], all["list"][i]["onShelfDate"]);
  json hot = get("/cursors/listByTagId?page=1&tagId=3&sort=hot");
  // An assertion that ends the test, because the next line reads the first item of the list.
  ASSERT_EQ(hot["total"], 3);
  EXPECT_EQ(hot["list"][0]["name"], "Neon Pulse");
  // All 8 sets fit on the first page, and a page past the end is an empty list and not an error.
  EXPECT_TRUE(get("/cursors/listByTagId?page=2&sort=new")["list"].empty());
  EXPECT_EQ(get("/cursors/search?page=1&searchValue=%E6%A8%B1%E8%8A%B1&sort=new")["list"][0]["id"],
            "1003");
  json detail = get("/cursors/detailData?cursorsId=1003");
  EXPECT_EQ(detail["cursors"]["version"], 2);
  EXPECT_EQ(detail["winList"][0]["name"], "正常选择");
  // Read before the favourite is set, so that the change after the POST can be told from a value
  // that was true all along.
  EXPECT_FALSE(detail["favoriteOrNot"].get<bool>());
  auto fav = c->Post("/cursors/collection", signed_headers("/cursors/collection", "t"),
                     json({{"cursorId", "1003"}}).dump(), "application/json");
  ASSERT_TRUE(fav);
  EXPECT_TRUE(get("/cursors/detailData?cursorsId=1003")["favoriteOrNot"].get<bool>());
  EXPECT_EQ(get("/cursors/myCollection?page=1")["list"][0]["id"], "1003");

  // Addresses can be made to name the plain port, for a browser that does not know the test CA.
  fake_->config({{"asset_origin", "http"}});
  EXPECT_EQ(get("/cursors/detailData?cursorsId=1003")["cursors"]["coverUrl"],
            fake_->http_origin() + "/img/covers/1003.png");

  // The stamp stays the same until it is changed by an admin call, which stands in for a changed
  // catalogue.
  EXPECT_EQ(get("/home/catalogStamp")["stamp"], "stamp-1");
  fake_->admin("POST", "catalog/stamp", {{"stamp", "stamp-2"}});
  EXPECT_EQ(get("/home/catalogStamp")["stamp"], "stamp-2");
  EXPECT_EQ(get("/home/notice")["notice"]["id"], "notice-1");
  // null takes the notice away; the reply keeps the member and sets it to null.
  fake_->admin("POST", "notice", {{"notice", nullptr}});
  EXPECT_TRUE(get("/home/notice")["notice"].is_null());
}

TEST_F(FakeTest, PackDownloadServesHeadersAndHonoursFaults) {
  auto c = client();
  // The query is part of the address, but the signature is made for the path before it.
  const std::string path = "/cursors/enableDownloadCursor?platform=win&cursorId=1001";
  auto r = c->Get(path.c_str(), signed_headers("/cursors/enableDownloadCursor"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  r = c->Get(path.c_str(), signed_headers("/cursors/enableDownloadCursor", "t"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"skin-1001.pack.zip\"");
  EXPECT_EQ(r->get_header_value("x-cursor-version"), "3");
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
  EXPECT_EQ(r->body.substr(0, 2), "PK");
  // Kept as the reference for the slowed download below.
  std::string pack = r->body;

  r = c->Get("/cursors/enableDownloadCursor?platform=win&cursorId=nope",
             signed_headers("/cursors/enableDownloadCursor", "t"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body)["code"], "CURSOR_NOT_FOUND");

  // Dripping: same bytes, slower; chunked framing on request.
  fake_->add_fault({{"path", "/cursors/enableDownloadCursor"},
                    {"mode", "drip"},
                    {"drip_bytes", 16384},
                    {"drip_interval_ms", 40},
                    {"headers", {{"Transfer-Encoding", "chunked"}}},
                    {"count", 1}});
  // A steady clock, so a change of the system time cannot spoil the measured duration.
  auto t0 = std::chrono::steady_clock::now();
  r = c->Get(path.c_str(), signed_headers("/cursors/enableDownloadCursor", "t"));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, pack);
  // A chunked reply has no Content-Length. The client has joined the chunks again, so the body
  // equals the one received before.
  EXPECT_FALSE(r->has_header("Content-Length"));
  // The least time the pauses add up to. Integer division counts full pieces: 50000 bytes would
  // give 3 and so 120 ms. There is no upper limit, since a slow machine may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(40 * (pack.size() / 16384)));

  // Stalled after some bytes: the client sees the reply head and then nothing.
  fake_->add_fault({{"path", "/cursors/enableDownloadCursor"},
                    {"mode", "stall_body"},
                    {"after_bytes", 1000},
                    {"hold_ms", 5000},
                    {"count", 1}});
  // A separate client, because its time-out of 1 s has to be shorter than the 5 s hold; the shared
  // one would wait up to 10 s and outlast it.
  auto slow = client();
  slow->set_read_timeout(1, 0);
  r = slow->Get(path.c_str(), signed_headers("/cursors/enableDownloadCursor", "t"));
  EXPECT_FALSE(r);
  // Lets the held request go, so that it does not occupy the fake for the rest of the hold.
  fake_->admin("POST", "release");

  // A declared size far beyond what is sent, for size-limit checks that must not read it all.
  fake_->add_fault({{"path", "/cursors/enableDownloadCursor"},
                    {"mode", "drop_body"},
                    {"after_bytes", 1000},
                    {"declare_length", 50000000},
                    {"count", 1}});
  std::string declared;
  std::size_t received = 0;
  // This form hands over the head before the body and then the body in pieces. Both are recorded
  // here because the result itself is empty after a broken transfer.
  r = c->Get(
      path.c_str(), signed_headers("/cursors/enableDownloadCursor", "t"),
      [&](const httplib::Response& head) {
        declared = head.get_header_value("Content-Length");
        return true;
      },
      [&](const char*, std::size_t n) {
        received += n;
        return true;
      });
  // The connection ends after 1000 of 50000000 bytes, which the client reports as a failure
  // although those bytes were delivered.
  EXPECT_FALSE(r);
  EXPECT_EQ(received, 1000u);
  EXPECT_EQ(declared, "50000000");

  fake_->add_fault({{"path", "/cursors/enableDownloadCursor"},
                    {"mode", "status"},
                    {"status", 503},
                    {"body", {{"msg", "busy"}, {"code", "BUSY"}}},
                    {"count", 1}});
  // The fault comes before the normal answer: a valid request with a token, which gave 200 above,
  // now gets 503.
  r = c->Get(path.c_str(), signed_headers("/cursors/enableDownloadCursor", "t"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(json::parse(r->body)["code"], "BUSY");

  // Bytes that are no valid UTF-8 reach the client unchanged.
  fake_->add_fault({{"path", "/tag/liteList"},
                    {"mode", "status"},
                    {"status", 200},
                    {"body_base64", "eyJtc2ciOiL/In0="},
                    {"count", 1}});
  r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  ASSERT_TRUE(r);
  // Compared as raw bytes, because the JSON parser would refuse the 0xff.
  EXPECT_EQ(r->body, std::string("{\"msg\":\"\xff\"}"));
}

TEST_F(FakeTest, RequestFaultsHoldOrCutTheConnection) {
  auto c = client();
  // Shorter than the hold of 5000 ms, so the client gives up first and the test does not wait for
  // the fake.
  c->set_read_timeout(1, 0);
  fake_->add_fault({{"path", "/tag/*"}, {"mode", "no_answer"}, {"hold_ms", 5000}, {"count", 1}});
  auto r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  EXPECT_FALSE(r);
  fake_->admin("POST", "release");
  // The fault before had a count of 1 and is used up, so this request meets the drop and not the
  // hold.
  fake_->add_fault({{"path", "/tag/liteList"}, {"mode", "drop"}, {"count", 1}});
  r = c->Get("/tag/liteList", signed_headers("/tag/liteList"));
  EXPECT_FALSE(r);
  // A new client and no fault left: cutting connections has not stopped the fake from serving
  // others.
  r = client()->Get("/tag/liteList", signed_headers("/tag/liteList"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Needs its own fake, since the prefix is fixed at the start of the process. It makes no data, so
// it asks for /tag/liteList alone.
TEST(FakeOptions, ApiPrefixExpectedVersionAndDateForms) {
  FakePlatformOptions o;
  o.api_prefix = "/api";
  FakePlatform fake(o);
  EXPECT_EQ(fake.base_url(), fake.origin() + "/api");
  httplib::SSLClient c("127.0.0.1", fake.port());
  c.set_ca_cert_path(fake.ca_path().c_str());
  c.enable_server_certificate_verification(true);
  auto vi = [&](const std::string& path, const std::string& version) {
    return b64(encrypt(fake.public_key_pem(), record(path, now_ms(), version)));
  };
  // The signed url is the path below the prefix.
  auto r = c.Get("/api/tag/liteList", {{"version-info", vi("/tag/liteList", "2.0.0")}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  fake.config({{"expect_version", "2.1.0"}});
  r = c.Get("/api/tag/liteList", {{"version-info", vi("/tag/liteList", "2.0.0")}});
  ASSERT_TRUE(r);
  // The unfiltered log is used here: index 1 is the second request of the client, so the admin
  // call in between has left no entry.
  EXPECT_EQ(fake.log()[1]["signature"]["verdict"], "bad_version");

  // Lifts the version rule again, so the requests below are judged by their Date header alone.
  fake.config({{"expect_version", nullptr}});
  fake.admin("POST", "clock", {{"date", "omit"}});
  r = c.Get("/api/tag/liteList", {{"version-info", vi("/tag/liteList", "2.0.0")}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Date"));
  // The raw text is sent as it stands. This is the older of the date forms HTTP clients have to
  // understand, with a full weekday and a two-digit year.
  fake.admin("POST", "clock", {{"date_raw", "Sunday, 06-Nov-94 08:49:37 GMT"}});
  r = c.Get("/api/tag/liteList", {{"version-info", vi("/tag/liteList", "2.0.0")}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Date"), "Sunday, 06-Nov-94 08:49:37 GMT");
}

// "Stop reading": the body stays in the socket, so a large upload cannot be handed over.
TEST(FakeStall, StallRequestLeavesTheBodyUnread) {
  FakePlatformOptions o;
  // A small receive buffer: with the default one the system could take in much of the body
  // although the fake never reads it, and the client would not notice the stall.
  o.extra_args = {"--rcvbuf", "4096"};
  FakePlatform fake(o);
  // No count is given, so the fault stays for the life of this fake. It acts before any check,
  // which is why the POST below needs neither signature nor token.
  fake.add_fault({{"path", "/upload/chunk"}, {"mode", "stall_request"}, {"hold_ms", 5000}});
  httplib::SSLClient c("127.0.0.1", fake.port());
  c.set_ca_cert_path(fake.ca_path().c_str());
  c.enable_server_certificate_verification(true);
  c.set_write_timeout(1, 0);
  c.set_read_timeout(1, 0);
  // 8388608 bytes, far more than the socket buffers on both sides hold, so the write has to block
  // until the time-out of 1 s.
  std::string body(8 << 20, 'x');
  auto r =
      c.Post("/upload/chunk?sessionId=s&field=file&offset=0", body, "application/octet-stream");
  EXPECT_FALSE(r);
  json log = fake.log("/upload/chunk");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["fault"], "stall_request");
  // The size would be known only after reading the body, so its absence shows that the fake has
  // stopped at the head.
  EXPECT_FALSE(log[0].contains("body_size"));
  fake.admin("POST", "release");
}

TEST_F(FakeTest, ImageHostAnswersTheThumbnailQueryInEveryFormat) {
  auto c = client();
  struct Case {
    const char* file;
    const char* type;
    std::string magic;
  };
  // Each magic is the start of the file format, so the bytes are checked as well as the
  // Content-Type. The comparison takes just as many bytes as the magic has.
  std::vector<Case> cases = {{"sample.png", "image/png", "\x89PNG"},
                             {"sample.gif", "image/gif", "GIF8"},
                             {"sample.jpg", "image/jpeg", "\xff\xd8\xff"},
                             {"sample.webp", "image/webp", "RIFF"},
                             {"sample.tif", "image/tiff", "II*"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    fake_->clear_log();
    auto r = c->Get(
        ("/img/formats/" + std::string(k.file) + "?x-oss-process=image/resize,w_120").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
    EXPECT_EQ(r->body.substr(0, k.magic.size()), k.magic);
    // The width is read from the log, since the image bytes do not tell whether the query was
    // understood.
    EXPECT_EQ(fake_->log("/img/*")[0]["resize_w"], 120);
  }
  fake_->clear_log();
  auto r = c->Get("/img/formats/sample.png?x-oss-process=image/resize,w_48/format,png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(fake_->log("/img/*")[0]["format"], "png");
  // Three ways to be wrong: another operation than resize, a target format that is not offered,
  // and a query that lacks the leading image/ part.
  for (const char* bad : {"image/crop,w_1", "image/resize,w_48/format,gif", "/format,png"}) {
    r = c->Get(("/img/formats/sample.png?x-oss-process=" + std::string(bad)).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  // catalog.json lies next to img/ in the data folder, so this path would leave the image folder;
  // it is answered as not found.
  r = c->Get("/img/../catalog.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// A tool that is not ours opens what the fake logged: the header holds the record it reports.
TEST_F(FakeTest, OpensslOpensALoggedVersionInfo) {
  auto c = client();
  auto ts = now_ms();
  ASSERT_TRUE(c->Get("/home/notice", {{"version-info", version_info("/home/notice", ts)}}));
  // Taken from the log and not from the request, so the test also shows that the fake logs the
  // header complete.
  std::string header = fake_->log("/home/notice")[0]["headers"]["version-info"];
  auto dir = fake_->work_dir();
  { std::ofstream(dir / "vi.b64") << header; }
  // The stream above was a temporary that is closed at the end of its statement, so the file is
  // complete before the shell reads it. base64 -d turns the header into bytes, and the private key
  // of the test PKI opens them.
  std::string cmd = "base64 -d '" + (dir / "vi.b64").string() + "' > '" +
                    (dir / "vi.bin").string() + "' && openssl pkeyutl -decrypt -inkey '" +
                    fake_->private_key_path() + "' -pkeyopt rsa_padding_mode:pkcs1 -in '" +
                    (dir / "vi.bin").string() + "'";
  // pclose as the deleter also waits for the shell to end.
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  EXPECT_EQ(out, record("/home/notice", ts));
}

}  // namespace

namespace {

// A zip written by libzip (real CRCs, deflated), from a table of names and bytes.
std::string real_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const char* password = nullptr) {
  zip_error_t err;
  zip_error_init(&err);
  // A source without initial data that grows in memory, so no temporary file is needed.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close gives up the archive's hold on the source. This extra reference keeps it alive, so
  // the finished bytes can still be read afterwards.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The buffer is not copied: libzip reads data when the archive is closed, so entries must stay
    // unchanged until then.
    zip_int64_t i = zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0),
                                 ZIP_FL_ENC_UTF_8);
    if (password) zip_file_set_encryption(z, i, ZIP_EM_TRAD_PKWARE, password);
  }
  // Compression, encryption and writing happen here; before this call the source is still empty.
  zip_close(z);
  zip_stat_t st;
  // Gives the size of the finished archive, which sizes the string for a single read.
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// The entries of an encrypted pack, or an empty map when the password does not open it.
std::map<std::string, std::string> unzip_all(const std::string& bytes, const std::string& pw) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!z) return out;
  // Set for the whole archive, so each entry below is opened with it.
  zip_set_default_password(z, pw.c_str());
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    std::string data(st.size, '\0');
    // A failed open or a short read counts as a wrong password. Entries already read are dropped
    // too, so the caller sees either the whole pack or nothing.
    if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      if (f) zip_fclose(f);
      zip_discard(z);
      return {};
    }
    zip_fclose(f);
    out[st.name] = data;
  }
  // Closes the archive without writing, as nothing was changed.
  zip_discard(z);
  return out;
}

// The start of a PNG of w x h pixels: enough for the fake, which reads the size alone.
std::string png_head(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal contains NULs, at which a plain C string would end: 8
  // bytes of signature, 4 of length and 4 letters make 16.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Width, then height, each with the highest byte first: 32 becomes 00 00 00 20.
  for (std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s + std::string("\x08\x06\0\0\0", 5) + "rest-of-png";
}

// A skin package as the editor writes it: the manifest and each state's frames.
std::string skin_package(const std::string& arrow_png) {
  // Two states with different hotspots. zoomIn is there because it has no Windows counterpart: the
  // download test expects it to be missing from the pack.
  json manifest = {{"format", 1},
                   {"name", "Pack"},
                   {"states",
                    {{"arrow", {{"frames", {"arrow/0.png"}}, {"hotspot", {3, 5}}}},
                     {"zoomIn", {{"frames", {"zoomIn/0.png"}}, {"hotspot", {0, 0}}}}}}};
  return real_zip(
      {{"skin.json", manifest.dump()}, {"arrow/0.png", arrow_png}, {"zoomIn/0.png", arrow_png}});
}

}  // namespace

// The sample platform's review step: a submitted set is listed once the delay has passed,
// found by search and by its tag, favoured and downloaded as a catalogue pack; changes to a
// listed set go to review while it stays listed; withdrawals and the reviewer's decisions
// show in my uploads.
TEST_F(FakeTest, ReviewStepListsSetsThatSearchFavouritesAndDownloadFind) {
  auto c = client();
  // A short delay: time enough to see the set as pending, without making the test slow.
  fake_->config({{"review_ms", 300}});
  auto get = [&](const std::string& path) {
    auto r = c->Get(path.c_str(), signed_headers(path.substr(0, path.find('?')), "t"));
    if (!r) throw std::runtime_error("no reply");
    return std::pair{r->status, json::parse(r->body, nullptr, false)};
  };
  auto post = [&](const std::string& path, const json& body) {
    auto r = c->Post(path.c_str(), signed_headers(path, "t"), body.dump(), "application/json");
    if (!r) throw std::runtime_error("no reply");
    return r->status;
  };
  // Looks the upload up by id, since the list holds several later on. An absent one gives a null
  // value, whose members equal none of the expected texts.
  auto item = [&](const std::string& id) {
    const json list = get("/upload/mine?page=1").second["data"]["list"];
    for (const auto& i : list)
      if (i["id"] == id) return i;
    return json();
  };
  // 500 turns with pauses of 20 ms, so about ten seconds at most plus the time of the requests.
  auto wait_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  const std::string arrow = png_head(32, 32);
  // publish "1" asks for the review in the same request. A refusal throws with the reply's text,
  // because the rest of the test needs the id.
  auto create = [&](const std::string& name, const std::string& publish) {
    auto [st, created] = send_form(
        *c, "/upload/create",
        form({{"tagIds", "[\"4\"]"}, {"name", name}, {"description", "D"}, {"publish", publish}},
             {{"file", "skin.zip", "application/zip", skin_package(arrow)}}));
    if (st != 200) throw std::runtime_error(created.dump());
    return created["data"]["uploadId"].get<std::string>();
  };
  const std::string id = create("Reviewed Zebra", "1");
  EXPECT_EQ(item(id)["review"], "pending");
  // Searches by id and not by name, as the name changes later in the test.
  auto found = [&](const std::string& path) {
    const json list = get(path).second["data"]["list"];
    for (const auto& card : list)
      if (card["id"] == id) return true;
    return false;
  };
  EXPECT_FALSE(found("/cursors/search?page=1&searchValue=zebra")) << "not listed before review";
  ASSERT_TRUE(wait_until([&] { return item(id)["review"] == "listed"; }));
  EXPECT_TRUE(found("/cursors/search?page=1&searchValue=zebra"));
  EXPECT_TRUE(found("/cursors/listByTagId?page=1&tagId=4"));
  // The set carries tag 4 alone, so a filter that ignored the tag would be noticed here.
  EXPECT_FALSE(found("/cursors/listByTagId?page=1&tagId=1"));
  EXPECT_EQ(post("/cursors/collection", {{"cursorId", id}}), 200);
  EXPECT_EQ(get("/cursors/myCollection?page=1").second["data"]["list"][0]["id"], id);

  auto r = c->Get(("/cursors/enableDownloadCursor?platform=win&cursorId=" + id).c_str(),
                  signed_headers("/cursors/enableDownloadCursor", "t"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string file_name = "skin-" + id + ".pack.zip";
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + file_name + "\"");
  EXPECT_EQ(r->get_header_value("x-cursor-version"), "1");
  // The password the catalogue's packs use for that name (make-test-data.py's rule).
  char buf[4096];
  // The script that makes the catalogue's packs is asked for the password, so the rule is not
  // repeated in this test.
  std::string cmd = "/usr/bin/python3 '" + FakePlatform::script_dir() +
                    "/make-test-data.py' --print-password '" + file_name + "'";
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  std::string password = fgets(buf, sizeof buf, p.get()) ? buf : "";
  // fgets keeps the line break. For eight characters and a "\n" the last other character is at 7,
  // so erasing starts at 8; for an empty text npos + 1 is 0, which is valid as well.
  password.erase(password.find_last_not_of("\n") + 1);
  ASSERT_EQ(password.size(), 8u);
  // Shows that the pack is encrypted at all; without this line an open pack would pass the checks
  // below.
  EXPECT_TRUE(unzip_all(r->body, "wrong-pw").empty());
  auto files = unzip_all(r->body, password);
  ASSERT_EQ(files.size(), 2u) << "arrow.cur and the config; zoomIn has no Windows cursor";
  json config = json::parse(files["quillon-config.json"]);
  EXPECT_EQ(config["name"], "Reviewed Zebra");
  EXPECT_EQ(config["configData"], json::parse(R"([{"objKey":"Arrow","fileName":"arrow.cur"}])"));
  const std::string cur = files["arrow.cur"];
  // A cursor file with one image has 6 bytes of header and 16 of directory entry, so the PNG
  // starts at 22 and follows unchanged.
  ASSERT_EQ(cur.size(), 22 + arrow.size());
  // Three 16-bit numbers, low byte first: 0, then 2 for a cursor, then 1 for the count of images.
  EXPECT_EQ(cur.substr(0, 6), std::string("\0\0\2\0\1\0", 6));
  // The hotspot 3, 5 from the manifest, stored at 6 + 4 = 10 as two 16-bit numbers.
  EXPECT_EQ(cur.substr(10, 4), std::string("\3\0\5\0", 4)) << "the hotspot";
  EXPECT_EQ(cur.substr(22), arrow);
  EXPECT_EQ(fake_->state()["downloads"].back(), id);

  // A change to the listed set: listed with the change pending, then the new version.
  ASSERT_EQ(send_form(*c, "/upload/update",
                      form({{"tagIds", "[\"4\"]"},
                            {"name", "Reviewed Zebra 2"},
                            {"description", "D"},
                            {"publish", "0"},
                            {"uploadId", id}},
                           {{"file", "skin.zip", "application/zip", skin_package(arrow)}}))
                .first,
            200);
  // Taken once, so both checks look at the same moment; the review could finish between two
  // requests.
  json now = item(id);
  EXPECT_EQ(now["review"], "listed");
  EXPECT_EQ(now["edit"], "pending");
  // The edit member goes away when the change is accepted, and then the new package counts as
  // version 2.
  ASSERT_TRUE(wait_until([&] { return !item(id).contains("edit"); }));
  EXPECT_EQ(get("/cursors/detailData?cursorsId=" + id).second["data"]["cursors"]["version"], 2);

  // Withdrawn before the delay: revoked, never listed; the reviewer's word shows with reason.
  const std::string second = create("Withdrawn", "1");
  EXPECT_EQ(post("/upload/withdraw", {{"uploadId", second}}), 200);
  EXPECT_EQ(item(second)["review"], "revoked");
  // The reviewer's decision replaces the revoked state, and the reason becomes visible to the
  // uploader.
  fake_->admin("POST", "review",
               {{"uploadId", second}, {"review", "rejected"}, {"reason", "模糊"}});
  EXPECT_EQ(item(second)["review"], "rejected");
  EXPECT_EQ(item(second)["reviewReason"], "模糊");
  // Without a delay a request waits for the reviewer.
  fake_->config({{"review_ms", nullptr}});
  const std::string third = create("Waiting", "1");
  fake_->admin("POST", "review", {{"uploadId", third}, {"review", "listed"}});
  EXPECT_EQ(item(third)["review"], "listed");
  EXPECT_EQ(post("/upload/delete", {{"uploadId", second}}), 200);
  // Deleting also takes the stored file away. Asked without signature or token, as downloads of
  // files need neither.
  EXPECT_EQ(c->Get(("/files/mem/uploads/" + second + "/skin.zip").c_str())->status, 404);
}

// The sample platform's store: killed with SIGKILL in the middle of writes, it opens again
// with every change it had answered (and at most the one in flight), a healthy database.
TEST(FakeStore, KilledWhileWritingKeepsEveryAnsweredChange) {
  // Kept apart from the work folders of the fakes, which are removed with each of them: the store
  // has to outlive the kills.
  auto dir = FakePlatform::make_temp_dir("lumetto-store-");
  FakePlatformOptions o;
  // The data is made once here and given to each round, instead of letting each fake generate its
  // own.
  o.data_dir = (dir / "data").string();
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + FakePlatform::script_dir() +
                         "/make-test-data.py' '" + o.data_dir + "' >/dev/null")
                            .c_str()),
            0);
  o.extra_args = {"--store", (dir / "sample.db").string()};
  const std::vector<std::string> skins = {"1001", "1002", "1003", "1004", "1005", "1006"};
  // Guards the three records below while the two writer threads run. The main thread reads them
  // after the joins, when no writer is left.
  std::mutex mu;
  int last_nick = -1;                          // the last name the fake answered
  std::map<std::string, std::string> uploads;  // answered upload id -> package SHA-256
  std::set<std::string> favourites;            // answered favourites
  constexpr int kRounds = 3;
  // Runs 4 times for 3 kills: each pass first checks what the kill before left behind, and the
  // last one checks and stops.
  for (int round = 0; round <= kRounds; ++round) {
    FakePlatform fake(o);
    EXPECT_EQ(fake.output().find("damaged"), std::string::npos) << fake.output();
    json state = fake.state();
    if (last_nick >= 0) {
      const std::string nick = state["nickName"];
      // A kill can land after the write and before the answer. If n41 was the last name answered,
      // the store may hold n41 or n42 and nothing else.
      EXPECT_TRUE(nick == "n" + std::to_string(last_nick) ||
                  nick == "n" + std::to_string(last_nick + 1))
          << nick << " after n" << last_nick;
    }
    std::map<std::string, std::string> stored;
    for (const auto& s : state["skins"]) stored[s["id"]] = s["package_sha256"];
    for (const auto& [id, sha] : uploads) EXPECT_EQ(stored[id], sha) << id << " lost";
    // Each earlier kill may have left one upload that was stored but not answered. After two kills
    // and 7 answered uploads, up to 9 may be found.
    EXPECT_LE(stored.size(), uploads.size() + static_cast<std::size_t>(round))
        << "at most one unanswered upload per kill";
    const auto stored_favourites = state["favorites"].get<std::set<std::string>>();
    for (const auto& id : favourites)
      EXPECT_TRUE(stored_favourites.count(id)) << "favourite " << id << " lost";
    if (round == kRounds) break;
    // The writers use the plain port and send just a token, which spares them an encryption for
    // each request.
    fake.config({{"enforce_signature", false}});

    std::atomic<bool> stop{false};
    std::atomic<int> nick_acks{0}, upload_acks{0};
    // Returns 0 when no reply came, so a killed fake looks to the callers like any other refusal
    // and ends their loops. Each call has its own client, so the threads share none.
    auto post = [&](const std::string& path, const std::string& body, const std::string& type) {
      httplib::Client c("127.0.0.1", fake.http_port());
      auto r = c.Post(path.c_str(), {{"authorization", "t"}}, body, type.c_str());
      return r ? r->status : 0;
    };
    std::thread names([&] {
      // Goes on after the last answered name, so the numbers keep rising over the rounds and the
      // check of the next round can tell old from new.
      for (int i = last_nick + 1; !stop; ++i) {
        const json nick = {{"nickName", "n" + std::to_string(i)}};
        if (post("/user/updateNickName", nick.dump(), "application/json") != 200) break;
        {
          // Recorded after the answer and not before: the test demands of the store just what was
          // answered.
          std::lock_guard lock(mu);
          last_nick = i;
        }
        ++nick_acks;
        // Walks through the six skins in turn: name number 7 goes with skins[1], which is "1002".
        const std::string id = skins[static_cast<std::size_t>(i) % skins.size()];
        if (post("/cursors/collection", json({{"cursorId", id}}).dump(), "application/json") != 200)
          break;
        std::lock_guard lock(mu);
        favourites.insert(id);
      }
    });
    std::thread ups([&] {
      for (int i = 0; !stop; ++i) {
        // Large enough that a kill can land in the middle of writing it.
        const std::string package = skin_package(png_head(32, 32)) + std::string(400000 + i, 'x');
        const std::string body =
            form({{"tagIds", "[]"}, {"name", "U"}, {"description", "D"}, {"publish", "1"}},
                 {{"file", "skin.zip", "application/zip", package}});
        httplib::Client c("127.0.0.1", fake.http_port());
        auto r = c.Post("/upload/create", {{"authorization", "t"}}, body,
                        ("multipart/form-data; boundary=" + std::string(kBoundary)).c_str());
        if (!r || r->status != 200) break;
        std::lock_guard lock(mu);
        // The hash is computed here from what was sent, so the comparison does not depend on the
        // fake's own figures at upload time.
        uploads[json::parse(r->body)["data"]["uploadId"]] = sha256_hex(package);
        ++upload_acks;
      }
    });
    // Killed once both kinds of write are under way, so that the kill lands among them.
    for (int i = 0; i < 6000 && (nick_acks < 20 || upload_acks < 2); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT and not ASSERT: leaving the function here would destroy threads that are still
    // running, which ends the program.
    EXPECT_GE(nick_acks, 20);
    EXPECT_GE(upload_acks, 2);
    // The kill comes before stop is set, so the writers are still sending when it lands. Their
    // next request fails and ends them in any case.
    fake.kill_hard();
    stop = true;
    // Both must have ended before the next round, which reads their records and starts a fake on
    // the same store.
    names.join();
    ups.join();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A store SQLite cannot read is kept beside a fresh one, and the fake says so and serves.
TEST(FakeStore, DamagedDatabaseIsKeptAsideAndStartedAfresh) {
  auto dir = FakePlatform::make_temp_dir("lumetto-store-");
  const auto db = dir / "sample.db";
  // Filled from a store that a working fake has written, as the base for two of the damaged forms.
  std::string healthy;
  {
    FakePlatformOptions o;
    o.extra_args = {"--store", db.string()};
    FakePlatform fake(o);
    // Lets the plain request below do without a signature.
    fake.config({{"enforce_signature", false}});
    httplib::Client c("127.0.0.1", fake.http_port());
    auto r = c.Post("/user/updateNickName", {{"authorization", "t"}},
                    json({{"nickName", "kept"}}).dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  // Read after the block above has ended: the fake was stopped there, so the file is no longer
  // being written.
  healthy = FakePlatform::read_file(db);
  ASSERT_GT(healthy.size(), 1000u);
  // The third case keeps the first 100 bytes, the length of SQLite's file header, so the file
  // still looks like a database at first and the damage shows in the pages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not a database", std::string(8192, 'z')},
      {"cut short", healthy.substr(0, healthy.size() / 2)},
      {"pages overwritten", healthy.substr(0, 100) + std::string(healthy.size() - 100, '\x5a')},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Clears what the case before left, the copy set aside included, so that exactly one kept file
    // can be expected below.
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e);
    // The stream is a temporary and closed at the end of the statement, so the bytes are on disk
    // before the fake starts.
    std::ofstream(db, std::ios::binary) << bytes;
    FakePlatformOptions o;
    o.extra_args = {"--store", db.string()};
    FakePlatform fake(o);
    EXPECT_NE(fake.output().find("is damaged"), std::string::npos) << fake.output();
    // The name "kept" is gone, which shows that the fake runs on a new store and not on a repaired
    // one.
    EXPECT_EQ(fake.state()["nickName"], "");
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("sample.db.damaged-", 0) == 0) kept.push_back(e);
    ASSERT_EQ(kept.size(), 1u);
    // The file set aside holds the damaged bytes unchanged, so nothing that could still be
    // recovered is lost.
    EXPECT_EQ(FakePlatform::read_file(kept[0]), bytes);
    EXPECT_EQ(fake.request("GET", "/__fake/health").status, 200);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
