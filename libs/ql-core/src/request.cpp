/*
 * Sends one signed API request and turns the reply into a status and a JSON body. signed_request
 * refuses a bad method, path or client before it signs anything; each attempt then builds the
 * payload, has the headers signed, sends, and feeds the reply's Date header into the server clock
 * offset. That offset is shared process-wide state, and it links the two attempts: a clock-skew
 * reply is retried once, with fresh timestamps, when the offset has moved far enough since
 * signing.
 */
#include "ql/request.h"

#include "ql/client_settings.h"
#include "ql/json.h"
#include "ql/sign.h"
#include "ql/url_text.h"

namespace ql {

std::string api_response_json(const ApiResponse& response) {
  return "{\"status\":" + std::to_string(response.status) +
         ",\"body\":" + dump_compact(response.body) + "}";
}

// Status 200 is not enough: "success" must be the boolean true, so a missing member, the number 1
// or the text "true" counts as failure.
bool is_api_success(const ApiResponse& response) {
  if (response.status != 200 || !response.body.is_object()) return false;
  auto it = response.body.find("success");
  return it != response.body.end() && it->is_boolean() && it->get<bool>();
}

namespace {

// The -1 for a character that is no hex digit makes decode_once keep the percent sign as plain
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of percent-decoding, raw bytes.
std::string decode_once(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A cut-off or malformed escape is copied unchanged, so "%4" and "%zz" stay as they are and
    // repeated decoding can reach a form that no longer changes.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool escapes_base(std::string_view p) {
  if (p.find("..") != std::string_view::npos) return true;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '#') return true;
  std::size_t i = 0;
  // The bound includes p.size() so that the segment after a trailing slash is visited too; for
  // "/a/" the segments are "", "a" and "", and then i becomes 4 and ends the loop.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == ".") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::expected<void, AppError> check_api_path(std::string_view path) {
  auto bad = [&] { return std::unexpected(AppError::other("bad path " + std::string(path))); };
  if (path.empty() || path[0] != '/' || path.find("..") != std::string_view::npos ||
      path.find('?') != std::string_view::npos)
    return bad();
  // The server and anything between may decode the path again; every decoded form must
  // stay under the base.
  std::string cur(path);
  // Each round checks the current form before decoding it further. "/a/%252e%252e" turns into
  // "/a/%2e%2e" and then "/a/..", which the third round refuses. A path is accepted only once
  // decoding leaves it unchanged, so the accepted form has been checked as well.
  for (int round = 0; round < 8; ++round) {
    if (escapes_base(cur)) return bad();
    std::string next = decode_once(cur);
    if (next == cur) return {};
    cur = std::move(next);
  }
  return bad();  // still changing after eight rounds: nobody sends that in earnest
}

nlohmann::json parse_reply_body(std::string_view bytes) {
  // The JSON reader would step over a leading byte-order mark; a reply is JSON only when it
  // is one value with nothing but white space around it.
  if (bytes.starts_with("\xEF\xBB\xBF")) return nullptr;
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value. The
  // caller gets JSON null for it, the same as for a literal null.
  auto v = nlohmann::json::parse(utf8_lossy(bytes), nullptr, false);
  if (v.is_discarded()) return nullptr;
  return v;
}

std::expected<ApiResponse, AppError> signed_request(const ApiClient& client,
                                                    std::string_view method, std::string_view path,
                                                    const std::map<std::string, std::string>& query,
                                                    const std::optional<nlohmann::json>& body,
                                                    const std::optional<nlohmann::json>& sign,
                                                    const std::optional<std::string>& token) {
  if (method != "GET" && method != "POST")
    return std::unexpected(AppError::other("unsupported method " + std::string(method)));
  if (auto ok = check_api_path(path); !ok) return std::unexpected(ok.error());
  if (!client.client) return std::unexpected(AppError::network("no HTTP client"));

  std::string query_text;
  for (const auto& [k, v] : query) {
    if (!query_text.empty()) query_text += '&';
    query_text += form_urlencode(k) + '=' + form_urlencode(v);
  }
  const auto timeout = client_settings().request_timeout;

  for (int attempt = 0; attempt < 2; ++attempt) {
    // Copied per attempt, because the "sign" member is written into the copy and a retry must
    // start from the caller's body.
    std::optional<nlohmann::json> send_body = body;
    if (sign) {
      nlohmann::json payload = sign->is_object() ? *sign : nlohmann::json::object();
      // Read again on each attempt, so a retry carries the time corrected by the first reply.
      payload["timestamp"] = signing_time();
      auto sealed = encrypt_for_api(dump_compact(payload));
      if (!sealed) return std::unexpected(sealed.error());
      if (send_body && send_body->is_object())
        (*send_body)["sign"] = std::move(*sealed);
      else
        send_body = nlohmann::json{{"sign", std::move(*sealed)}};
    }
    std::int64_t signed_offset = 0;
    auto req = attach_signed_headers_at(client, method, path, token, &signed_offset);
    if (!req) return std::unexpected(req.error());
    // Added after signing: the signed record holds the path alone, without the query.
    if (!query_text.empty() && !req->error) req->url += '?' + query_text;
    req->timeout = timeout;
    req->max_body = kApiReplyCap;
    if (send_body) {
      req->body = dump_compact(*send_body);
      req->add_header("Content-Type", "application/json");
    }
    auto res = client.client->send(std::move(*req));
    if (!res) return std::unexpected(network_error(res.error()));
    parse_http_date(res->headers);
    // Measured against the offset this attempt was signed with, so that a request whose
    // clock another reply corrected meanwhile is retried as well.
    const std::int64_t moved = server_clock_offset() - signed_offset;
    ApiResponse out{res->status, parse_reply_body(res->body)};
    const bool skew = out.status == 400 && out.body.is_object() && out.body.contains("code") &&
                      out.body["code"].is_string() && out.body["code"] == "CLOCK_SKEW";
    if (attempt == 0 && skew && (moved >= 30'000 || moved <= -30'000)) continue;
    return out;
  }
  return std::unexpected(AppError::other("unreachable"));  // the loop always answers
}

}  // namespace ql
