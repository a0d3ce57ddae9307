// Small text operations on URLs and header values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql {

// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// An environment variable read as Unicode text: absent, or not valid UTF-8, gives none.
std::optional<std::string> env_text(const char* name);

// "%XY" (either case) becomes that byte; anything else, a '%' without two hex digits and '+'
// included, stays. The result is read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view bytes);

// The URL before its first '?', then "?x-oss-process=image/resize,w_" and the width clamped to
// 16..250.
std::string thumbnail_url(std::string_view url, std::uint32_t width);

// application/x-www-form-urlencoded: space as '+', every byte but A-Z a-z 0-9 * - . _ as %XX.
std::string form_urlencode(std::string_view text);

// A URL path as the URL standard writes it: C0 controls, space, '"', '#', '<', '>', '?', '`',
// '{', '}', DEL and every non-ASCII byte as %XX (upper-case hex); '%' and all else kept.
std::string percent_encode_path(std::string_view path);
// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_unreserved(std::string_view text);

}  // namespace ql
