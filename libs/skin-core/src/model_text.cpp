/*
 * Walks UTF-8 text one character at a time with a shared decoding step, and cuts, trims or filters
 * it by the byte offsets before and after each step. The functions that return views alias the
 * caller's bytes, so that text must outlive the result.
 */
#include "model_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace skin::text {

namespace {

// Decodes one character at byte i, advancing i; malformed input gives a negative value.
UChar32 next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < s.size(); ++count) next_char(s, i);
  return s.substr(0, i);
}

std::string_view trim_white(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const UChar32 c = next_char(s, i);
    // Malformed bytes count as text, not as white space, so they survive trimming.
    if (c < 0 || !u_isUWhiteSpace(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  // Empty or all-white text never moves begin off s.size() or end off 0, and gives an empty view.
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

std::string drop_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const UChar32 c = next_char(s, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    if ((c <= 0x1F && c != 0x0A) || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(s.substr(at, i - at));
  }
  return out;
}

}  // namespace skin::text
