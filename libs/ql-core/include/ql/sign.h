// Request signing and the server clock.
//
// Every request to the web API carries `version-info`: the compact record
// {"timestamp":…,"url":…,"versionInfo":"win_…"} encrypted with the platform's RSA public key
// (PKCS#1 v1.5) in base64, and, when signed in, `authorization` with the token as stored. The
// timestamp follows the platform's clock: each reply's Date header moves a process-wide offset.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ql/api_client.h"
#include "ql/app_error.h"
#include "ql/http_client.h"

namespace ql {

// Milliseconds since 1970-01-01 UTC by the system clock; 0 before 1970.
std::uint64_t now_ms();

// The server clock offset in milliseconds (0, or at least 30,000 in size).
std::int64_t server_clock_offset();
// now_ms plus the offset; 0 when that is zero or negative.
std::uint64_t signing_time();

// The built-in API public key (PEM), restored from the scrambled form the program carries;
// QL_API_PUBKEY, when set and not empty, replaces it.
std::string builtin_api_pubkey();

// RSAES-PKCS1-v1_5 with the API public key, answered in standard base64 without line breaks.
// Fails with Other "public key: …" or "encrypt: …".
std::expected<std::string, AppError> encrypt_for_api(std::string_view plaintext);

// The compact signing record for a path at a signing time.
std::string signing_record(std::string_view path, std::uint64_t time, std::string_view version);

// An unsent request for base + path with `version-info` and, with a token, `authorization`.
// A URL that does not parse or a token that is no valid header value leaves the request in
// its error state: it fails when sent. Only a failed encryption is answered here.
std::expected<HttpRequest, AppError> attach_signed_headers(const ApiClient& client,
                                                           std::string_view method,
                                                           std::string_view path,
                                                           const std::optional<std::string>& token);
// The same, also telling the clock offset the signature was made with.
std::expected<HttpRequest, AppError> attach_signed_headers_at(
    const ApiClient& client, std::string_view method, std::string_view path,
    const std::optional<std::string>& token, std::int64_t* signed_offset);

// The instant of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in milliseconds since 1970;
// none for anything else.
std::optional<std::int64_t> http_date_ms(std::string_view value);
// Follows the reply's Date header; answers whether the offset moved by 30,000 ms or more.
bool parse_http_date(const HttpHeaders& headers);

// The transport failure of the HTTP client as a command error (Network, its text).
AppError network_error(const HttpError& error);

}  // namespace ql
