// Signed JSON requests to the web API.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ql/api_client.h"
#include "ql/app_error.h"
#include "ql/http_client.h"

namespace ql {

// The answer of a request that got a reply. Any HTTP status is an answer, not a failure.
struct ApiResponse {
  std::uint16_t status = 0;
  nlohmann::json body;  // the reply parsed as JSON, or null
};

// {"status":…,"body":…}, status first; objects inside body in byte order of their keys.
std::string api_response_json(const ApiResponse& response);

// status 200 and a body object whose `success` is the JSON value true.
bool is_api_success(const ApiResponse& response);

// Most bytes of a reply body the client reads from the web API.
inline constexpr std::size_t kApiReplyCap = 16u << 20;

// The path rule: not empty, begins with '/', holds neither ".." nor '?'; and, however often
// it is percent-decoded, no dot segment, control byte, '\' or '#', so that it always stays
// under the API base. Refusal: Other "bad path {path}".
std::expected<void, AppError> check_api_path(std::string_view path);

// A reply body as text (invalid UTF-8 replaced) parsed as one JSON value, or null.
nlohmann::json parse_reply_body(std::string_view bytes);

// GET or POST to base + path with the signed headers, the query form-encoded, the body as
// compact JSON and, with `sign`, its members and a timestamp encrypted into the body member
// `sign`. 30 s per attempt. Signed again and sent once more when the reply is 400 with code
// "CLOCK_SKEW" and the clock offset moved by 30 s or more since the attempt was signed.
std::expected<ApiResponse, AppError> signed_request(const ApiClient& client,
                                                    std::string_view method, std::string_view path,
                                                    const std::map<std::string, std::string>& query,
                                                    const std::optional<nlohmann::json>& body,
                                                    const std::optional<nlohmann::json>& sign,
                                                    const std::optional<std::string>& token);

}  // namespace ql
