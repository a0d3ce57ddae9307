/*
 * Signs API requests and tracks how far the server's clock is from the local one. A request
 * carries an RSA-encrypted, base64-coded record of its path, time and version in a header. The
 * time is the local clock plus one process-wide atomic offset, which parse_http_date sets from a
 * reply's Date header; a reply must pass through it before a later request can benefit. The public
 * key is loaded once, on first use, and shared by later encryptions.
 */
#include "ql/sign.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "ql/json.h"
#include "ql/url_text.h"

namespace ql {

namespace {

// The platform's web API key. Only the public half exists in this program, and it is carried
// scrambled: every byte is mixed with a running mask at compile time, so the PEM text never
// appears in the program file, and the mask is undone in memory when the key is first needed.
constexpr std::uint8_t builtin_key_mask(std::size_t i) {
  // The mask depends on the index alone, so the same XOR both scrambles and restores. The sum is
  // unsigned and wraps, and only its low byte is kept; index 0 gives 0x5A ^ 0 ^ 0xA5 = 0xFF.
  return static_cast<std::uint8_t>((0x5Au + i * 0x3Bu) ^ (i >> 3) ^ 0xA5u);
}

// N counts the literal's closing NUL, which is left out of the array; the restored text therefore
// has exactly the literal's characters.
template <std::size_t N>
constexpr std::array<std::uint8_t, N - 1> scramble_builtin_key(const char (&text)[N]) {
  std::array<std::uint8_t, N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ builtin_key_mask(i));
  return out;
}

constexpr auto kScrambledApiPubkey = scramble_builtin_key(
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAr7SDlyqFIOeWHBMNEy66\n"
    "dsdfjDmuAOyhAJx65ZW4QqZD4PXHVTw+j/OaqXoZvyE60smnyztnQtwm0X+UMQGu\n"
    "zYPyrgIJnukVBSx2Ug7DGzptKnxij2Y3HRYnqd+vhcCBkBC/VEsQ6XpQNyO8lRuC\n"
    "NvB1JvLSWH3d2S+sfcM1jJvns9NojMgn9g1dv1r+Bjy1SHP87Pqt9VbBVZI6WjJ2\n"
    "TUKVUGrGwN4JyPsfbOrBrCkVcVSGG2U+W1MJgB5OmcW4ntLwjvhnnwhBptuBtu0t\n"
    "v3verpJ11TNFr1EQuK+gTNI9jdXE+BTr9Q8U5k7LeLyMP7f6OLEpB34iz+e/Cbl2\n"
    "lwIDAQAB\n"
    "-----END PUBLIC KEY-----\n");

std::string restore_builtin_key() {
  std::string pem(kScrambledApiPubkey.size(), '\0');
  for (std::size_t i = 0; i < pem.size(); ++i)
    pem[i] = static_cast<char>(kScrambledApiPubkey[i] ^ builtin_key_mask(i));
  return pem;
}

std::atomic<std::int64_t> g_offset{0};

std::string openssl_error_text(const char* fallback) {
  // Takes the oldest queued error and drops the rest, so that a later failure does not report a
  // stale one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct ApiKey {
  EVP_PKEY* key = nullptr;
  std::string error;
};

ApiKey load_api_key() {
  ApiKey out;
  const char* env = std::getenv("QL_API_PUBKEY");
  // A non-empty environment variable replaces the built-in key; an empty one counts as unset.
  const std::string pem = env && *env ? std::string(env) : restore_builtin_key();
  // The BIO reads straight from pem without copying, so pem must stay alive and unchanged until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = nullptr;
  // Accepts "PUBLIC KEY" (SubjectPublicKeyInfo) and "RSA PUBLIC KEY" (PKCS#1) PEM blocks.
  OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA",
                                                         EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  const bool ok = dctx && bio && OSSL_DECODER_from_bio(dctx, bio) == 1 && key;
  OSSL_DECODER_CTX_free(dctx);
  BIO_free(bio);
  if (!ok || !EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_free(key);
    out.error = openssl_error_text("no RSA public key in the PEM text");
    return out;
  }
  out.key = key;
  return out;
}

const ApiKey& api_key() {
  // The first result stays for the life of the process, failure included: a bad key gives the same
  // error on each call, and later changes of the environment variable have no effect. The key
  // object is never freed, so references to it stay valid.
  static std::once_flag once;
  static ApiKey key;
  std::call_once(once, [] { key = load_api_key(); });
  return key;
}

// Signed decimal with an optional sign, digits only.
std::optional<std::int64_t> read_int(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, because signed overflow is undefined. The limit is exact:
    // INT64_MAX itself passes and one more is refused. The sign is applied last, so INT64_MIN is
    // refused too.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; a day past its month's end rolls
// on into the next month.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

std::uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec / 1'000'000);
}

std::int64_t server_clock_offset() { return g_offset.load(); }

namespace {
std::uint64_t signing_time_with(std::int64_t offset) {
  // Added as signed numbers, since the offset may be negative; a sum below zero becomes 0 instead
  // of wrapping to a huge time.
  const std::int64_t sum = static_cast<std::int64_t>(now_ms()) + offset;
  return sum <= 0 ? 0 : static_cast<std::uint64_t>(sum);
}
}  // namespace

std::uint64_t signing_time() { return signing_time_with(g_offset.load()); }

std::string builtin_api_pubkey() { return restore_builtin_key(); }

std::expected<std::string, AppError> encrypt_for_api(std::string_view plaintext) {
  const ApiKey& k = api_key();
  if (!k.key) return std::unexpected(AppError::other("public key: " + k.error));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.key, nullptr);
  std::vector<unsigned char> out;
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  // The first EVP_PKEY_encrypt call has no output buffer and only reports the size needed; the
  // second encrypts and sets len to the bytes written. PKCS#1 v1.5 padding takes 11 bytes, so a
  // 256-byte key accepts at most 245 bytes of plaintext, and a longer payload ends in the error
  // below.
  const bool ok =
      ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &len, in, plaintext.size()) == 1 &&
      (out.resize(len), EVP_PKEY_encrypt(ctx, out.data(), &len, in, plaintext.size()) == 1);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::unexpected(AppError::other("encrypt: " + openssl_error_text("refused")));
  out.resize(len);
  // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a NUL.
  // For 256 bytes that is 4 * 86 + 1 = 345, cut to 344 afterwards.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out.data(),
                                static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return b64;
}

std::string signing_record(std::string_view path, std::uint64_t time, std::string_view version) {
  nlohmann::json r = nlohmann::json::object();  // keys in byte order
  r["timestamp"] = time;
  r["url"] = std::string(path);
  r["versionInfo"] = "win_" + std::string(version);
  return dump_compact(r);
}

std::expected<HttpRequest, AppError> attach_signed_headers_at(
    const ApiClient& client, std::string_view method, std::string_view path,
    const std::optional<std::string>& token, std::int64_t* signed_offset) {
  HttpRequest req;
  req.method = std::string(method);
  // The signature covers the path as given; the address carries it percent-encoded, so that
  // no raw space or non-ASCII byte ever reaches the wire.
  req.url = client.base + percent_encode_path(path);
  // A bad address is noted in the request and not returned as an error. The record is still
  // encrypted, so a key failure is reported first, but no headers are added.
  if (auto parsed = normalize_url(req.url); !parsed) req.error = parsed.error();

  // Loaded once, so the offset handed to the caller is the very one in the signature even when
  // another thread changes it meanwhile.
  const std::int64_t offset = g_offset.load();
  if (signed_offset) *signed_offset = offset;
  auto sealed = encrypt_for_api(signing_record(path, signing_time_with(offset), client.version));
  if (!sealed) return std::unexpected(sealed.error());
  if (!req.error) req.add_header("version-info", std::move(*sealed));
  if (token && !req.error) {
    if (valid_header_value(*token))
      req.add_header("authorization", *token);
    else
      req.error = "invalid header value for `authorization`";
  }
  return req;
}

std::expected<HttpRequest, AppError> attach_signed_headers(
    const ApiClient& client, std::string_view method, std::string_view path,
    const std::optional<std::string>& token) {
  return attach_signed_headers_at(client, method, path, token, nullptr);
}

// Reads dates such as "Sun, 06 Nov 1994 08:49:37 GMT" and gives milliseconds since 1970. The first
// token must be present, but its text is not checked; runs of spaces and tabs count as one
// separator.
std::optional<std::int64_t> http_date_ms(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  std::vector<std::string_view> tok;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '\t') ++j;
    if (j > i) tok.push_back(value.substr(i, j - i));
    i = j;
  }
  if (tok.size() != 6 || tok[5] != "GMT") return std::nullopt;
  auto day = read_int(tok[1]);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m)
    if (tok[2] == kMonths[m]) month = m + 1;
  if (!month) return std::nullopt;
  auto year = read_int(tok[3]);
  if (!year || *year < 1970 || *year > 9999) return std::nullopt;
  std::vector<std::string_view> hms;
  std::string_view t = tok[4];
  for (;;) {
    auto c = t.find(':');
    hms.push_back(t.substr(0, c));
    if (c == std::string_view::npos) break;
    t.remove_prefix(c + 1);
  }
  if (hms.size() != 3) return std::nullopt;
  auto h = read_int(hms[0]), mi = read_int(hms[1]), s = read_int(hms[2]);
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // Negative fields pass the upper bounds and count with their value; values so large that
  // the sum below would overflow are refused.
  if (*h < -1'000'000'000 || *mi < -1'000'000'000 || *s < -1'000'000'000) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, month, static_cast<unsigned>(*day));
  return (days * 86'400 + *h * 3'600 + *mi * 60 + *s) * 1'000;
}

bool parse_http_date(const HttpHeaders& headers) {
  auto value = headers.first("date");
  if (!value) return false;
  auto date = http_date_ms(*value);
  if (!date) return false;
  // A Date header has whole seconds, so half a second is added to aim at the middle of that
  // second. For a Date of 10.000 s and a local clock at 10.400 s, next is 100 ms, which the
  // following step rounds to 0.
  std::int64_t next = *date + 500 - static_cast<std::int64_t>(now_ms());
  if (magnitude(next) < 30'000) next = 0;
  const std::int64_t old = g_offset.exchange(next);
  // True only for a jump of 30 seconds or more; a change from 40000 to 50000 is stored but
  // reported as false.
  return magnitude(old - next) >= 30'000;
}

AppError network_error(const HttpError& error) { return AppError::network(error.message); }

}  // namespace ql
