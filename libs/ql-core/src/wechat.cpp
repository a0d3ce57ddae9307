/*
 * Drives a WeChat QR login. A start call fetches the login page and cuts the QR uuid out of it;
 * the caller then polls with that uuid, with an optional last number, until the answer is
 * confirmed with a code, canceled or expired. Replies are searched for fixed text markers, not
 * parsed as HTML or script, and a poll reply that cannot be read counts as expired. No login
 * progress is kept here between calls, so the caller holds the uuid and decides when to poll
 * again.
 */
#include "ql/wechat.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <limits>

#include "ql/client_settings.h"
#include "ql/http_client.h"
#include "ql/json.h"
#include "ql/sign.h"
#include "ql/url_text.h"

namespace ql {

namespace {

// The maker's WeChat application and its login callback page.
constexpr std::string_view kBuiltinAppId = "wx7c3e1b9a5d2f4068";
constexpr std::string_view kBuiltinRedirect = "https://auth.quillon.cloud/clientCallback.html";

// Caps on what WeChat's pages may send back.
constexpr std::size_t kQrPageCap = 2u << 20;
constexpr std::size_t kPollBodyCap = 64u << 10;

// Serves both to cut the uuid out of the page and to check one before polling, so a uuid found by
// a start call passes the later check. None of these characters needs escaping in a URL.
bool uuid_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string wechat_state() {
  // lo + r % span runs from 100000000 to 999999998, so the text has nine digits.
  constexpr std::uint64_t lo = 100'000'000, span = 999'999'999 - 100'000'000;
  // Rejection sampling keeps the draw uniform.
  constexpr std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % span;
  std::uint64_t r = 0;
  do {
    // A failed draw is set to limit, which the loop condition rejects, so bytes that RAND_bytes
    // did not fill are not used.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = limit;
  } while (r >= limit);
  return std::to_string(lo + r % span);
}

std::string wechat_appid() {
  if (auto v = env_text("QL_WECHAT_APPID")) return *v;
  return std::string(kBuiltinAppId);
}

std::string wechat_redirect_url() {
  if (auto v = env_text("QL_WECHAT_REDIRECT")) return *v;
  return std::string(kBuiltinRedirect);
}

// Gives the built-in page even while QL_WECHAT_REDIRECT replaces the one used in the QR URL.
std::string_view builtin_wechat_redirect_url() { return kBuiltinRedirect; }

std::string wechat_qr_url(std::string_view state) {
  return wechat_endpoints().open_origin + "/connect/qrconnect?appid=" + wechat_appid() +
         "&redirect_uri=" + percent_encode_unreserved(wechat_redirect_url()) +
         "&response_type=code&scope=snsapi_login&state=" + std::string(state) + "#wechat_redirect";
}

std::string qr_start_json(const QrStart& start) {
  return "{\"uuid\":" + json_quote(start.uuid) + ",\"imageUrl\":" + json_quote(start.image_url) +
         "}";
}

std::string qr_poll_json(const QrPollStatus& s) {
  switch (s.kind) {
    case QrPollStatus::Kind::Waiting:
      return "{\"status\":\"waiting\"}";
    case QrPollStatus::Kind::Scanned:
      return "{\"status\":\"scanned\"}";
    case QrPollStatus::Kind::Canceled:
      return "{\"status\":\"canceled\"}";
    case QrPollStatus::Kind::Expired:
      return "{\"status\":\"expired\"}";
    case QrPollStatus::Kind::Confirmed:
      return "{\"status\":\"confirmed\",\"code\":" + json_quote(s.code) + "}";
  }
  // Reached when kind holds a value outside the enumerators above; it reads as expired, as an
  // unreadable poll reply does.
  return "{\"status\":\"expired\"}";
}

std::optional<std::string> find_qr_uuid(std::string_view page) {
  constexpr std::string_view marker = "/connect/qrcode/";
  const auto at = page.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size(), j = i;
  while (j < page.size() && uuid_char(page[j])) ++j;
  // The first marker decides. In /connect/qrcode/abc" the run stops at the quote with j - i = 3,
  // which is too short to be taken as a uuid.
  if (j - i < 8) return std::nullopt;
  return std::string(page.substr(i, j - i));
}

// Reads the digits right after the first marker. In wx_errcode=405;wx_code='abc' they stop at the
// semicolon with n = 405, and the text between the quotes, abc, becomes the code.
QrPollStatus read_poll_body(std::string_view body) {
  using K = QrPollStatus::Kind;
  constexpr std::string_view marker = "wx_errcode=";
  const auto at = body.find(marker);
  if (at == std::string_view::npos) return {K::Expired, {}};
  std::size_t i = at + marker.size();
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i, ++digits) {
    n = n * 10 + static_cast<std::uint64_t>(body[i] - '0');
    // Tested after each digit: n is at most 4294967295 before the next step, so n * 10 + 9 fits in
    // 64 bits however long the run is.
    if (n > std::numeric_limits<std::uint32_t>::max()) return {K::Expired, {}};
  }
  if (digits == 0) return {K::Expired, {}};
  switch (n) {
    case 408:
      return {K::Waiting, {}};
    case 404:
      return {K::Scanned, {}};
    case 403:
      return {K::Canceled, {}};
    case 405: {
      constexpr std::string_view code_marker = "wx_code='";
      const auto c = body.find(code_marker);
      if (c == std::string_view::npos) return {K::Expired, {}};
      const auto start = c + code_marker.size();
      auto end = body.find('\'', start);
      // Without a closing quote the code runs to the end of the body; an empty code reads as
      // expired.
      if (end == std::string_view::npos) end = body.size();
      if (end == start) return {K::Expired, {}};
      return {K::Confirmed, std::string(body.substr(start, end - start))};
    }
    default:
      return {K::Expired, {}};
  }
}

bool valid_uuid(std::string_view uuid) {
  for (char c : uuid)
    if (!uuid_char(c)) return false;
  return true;
}

std::string qr_poll_url(std::string_view uuid, std::optional<std::uint16_t> last) {
  std::string url =
      wechat_endpoints().poll_origin + "/connect/l/qrconnect?uuid=" + std::string(uuid);
  if (last) url += "&last=" + std::to_string(*last);
  return url;
}

std::expected<QrStart, AppError> wechat_qr_start(const ApiClient& client) {
  if (!client.client) return std::unexpected(AppError::network("no HTTP client"));
  HttpRequest req;
  req.url = wechat_qr_url(wechat_state());
  // A URL that does not normalize does not return here: its error travels in the request, and send
  // is still called.
  if (auto ok = normalize_url(req.url); !ok) req.error = ok.error();
  req.timeout = client_settings().qr_page_timeout;
  req.max_body = kQrPageCap;
  auto res = client.client->send(std::move(req));
  if (!res) return std::unexpected(network_error(res.error()));
  // find_qr_uuid returns its own string, so the uuid outlives the decoded page text.
  auto uuid = find_qr_uuid(utf8_lossy(res->body));
  if (!uuid) return std::unexpected(AppError::other("微信扫码页里没有找到二维码"));
  return QrStart{*uuid, wechat_endpoints().open_origin + "/connect/qrcode/" + *uuid};
}

std::expected<QrPollStatus, AppError> wechat_qr_poll(const ApiClient& client, std::string_view uuid,
                                                     std::optional<std::uint16_t> last) {
  // Has to come before the URL is built, because qr_poll_url adds the uuid unescaped; an '&' in it
  // would start another parameter.
  if (!valid_uuid(uuid)) return std::unexpected(AppError::other("bad uuid"));
  if (!client.client) return std::unexpected(AppError::network("no HTTP client"));
  HttpRequest req;
  req.url = qr_poll_url(uuid, last);
  if (auto ok = normalize_url(req.url); !ok) req.error = ok.error();
  req.timeout = client_settings().qr_poll_timeout;
  req.max_body = kPollBodyCap;
  auto res = client.client->send(std::move(req));
  if (!res) {
    // A long poll that times out before WeChat answers just means nothing happened yet.
    if (res.error().is_timeout() && !res.error().head_received)
      return QrPollStatus{QrPollStatus::Kind::Waiting, {}};
    return std::unexpected(network_error(res.error()));
  }
  return read_poll_body(utf8_lossy(res->body));
}

}  // namespace ql
