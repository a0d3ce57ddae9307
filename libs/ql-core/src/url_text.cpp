/*
 * Converts text for URLs and repairs or checks UTF-8. The encoders work byte by byte and differ in
 * which characters they leave alone, so they are not interchangeable. utf8_lossy is the base for
 * the rest: percent_decode passes its result through it, and is_valid_utf8 compares its output
 * with the input.
 */
#include "ql/url_text.h"

#include <algorithm>
#include <cstdlib>

namespace ql {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void put_escape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}
}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The second byte has a narrower range after some lead bytes: E0 and F0 exclude overlong
    // forms, ED excludes surrogates, and F4 excludes values above U+10FFFF. Later bytes use the
    // full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC)
      len = 3;
    else if (c == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF)
      len = 3;
    else if (c == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4) {
      len = 4;
      hi = 0x8F;
    }
    // Not a possible lead byte: a stray continuation byte, C0, C1, or F5 and above.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced by one U+FFFD when it is cut short.
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto d = static_cast<unsigned char>(s[j]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (d < l || d > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Resumes at the byte that broke the sequence, since it may start a character itself. E2 82
      // 41 gives one U+FFFD, then 'A'.
      i = j;
    }
  }
  return out;
}

// Malformed escapes stay as they are, so "%41%zz" gives "A%zz", and '+' is not turned into a
// space. UTF-8 is checked after all escapes are decoded, because one character may span several of
// them.
std::string percent_decode(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int h = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int l = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (h >= 0 && l >= 0) {
        bytes += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    bytes += in[i];
  }
  return utf8_lossy(bytes);
}

// Any existing query is dropped, and the width is held between 16 and 250, so 1000 asks for 250.
std::string thumbnail_url(std::string_view url, std::uint32_t width) {
  const auto q = url.find('?');
  std::string out(q == std::string_view::npos ? url : url.substr(0, q));
  out += "?x-oss-process=image/resize,w_";
  out += std::to_string(std::clamp<std::uint32_t>(width, 16, 250));
  return out;
}

// Form rules: a space becomes '+', '*' stays and '~' is escaped, unlike in
// percent_encode_unreserved.
std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (c == ' ')
      out += '+';
    else if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else
      put_escape(out, c);
  }
  return out;
}

// Leaves '/' and '%' alone, so separators and existing escapes survive: "a%20b c" becomes
// "a%20b%20c".
std::string percent_encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' ||
                        c == '?' || c == '`' || c == '{' || c == '}';
    if (encode)
      put_escape(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string percent_encode_unreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      put_escape(out, c);
  }
  return out;
}

// Repair leaves valid text unchanged, so a genuine U+FFFD in the input still passes.
bool is_valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

// Unset and invalid UTF-8 both give no value; a variable set to nothing gives an empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace ql
