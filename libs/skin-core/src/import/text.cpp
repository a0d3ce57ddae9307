/*
 * Converts GBK and UTF-16LE bytes to UTF-8 and checks, trims and lower-cases UTF-8 text. One
 * strict decoder of single sequences serves both the validity check and the trimming, so they
 * agree on what counts as a character. The converters return text rather than an error: input that
 * cannot be decoded turns into U+FFFD, or into question marks when the ICU conversion as a whole
 * fails.
 */
#include "import/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace skin::text {
namespace {

// The caller must keep surrogates and values above 0x10FFFF out, since nothing here tests for
// them. U+6B63 takes the three-byte branch and gives E6 AD A3.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid.
std::size_t utf8_sequence(std::span<const std::uint8_t> s, std::size_t i, char32_t& cp) {
  const std::uint8_t b0 = s[i];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards would pass U+10FFFF, so they
  // fall through to the final branch, as do continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // `min` catches overlong forms that the first byte lets through: E0 80 80 decodes to 0, which is
  // below 0x800. Surrogates are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::span<const std::uint8_t> as_bytes(std::string_view t) {
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// ICU's own substitute for GBK is the control character SUB; packs want U+FFFD instead.
void substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  // ICU enters the callback with the failure already in *err. It has to be cleared, or the
  // conversion would stop at this sequence.
  static const UChar kReplacement[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const std::size_t n = utf8_sequence(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) { return is_valid_utf8(as_bytes(text)); }

std::string gbk_to_utf8(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("GBK", &err));
  if (U_FAILURE(err) || !conv) {
    // Without the converter every non-ASCII byte counts as an invalid sequence.
    std::string out;
    for (std::uint8_t b : bytes) {
      if (b < 0x80)
        out.push_back(static_cast<char>(b));
      else
        append_utf8(out, 0xFFFD);
    }
    return out;
  }
  ucnv_setToUCallBack(conv.get(), substitute_fffd, nullptr, nullptr, nullptr, &err);
  // GBK yields at most one UTF-16 unit per input byte; the preflight covers any surprise.
  std::vector<UChar> units(bytes.size() + 1);
  const auto convert = [&](UErrorCode& e) {
    return ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                         reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int32_t>(bytes.size()), &e);
  };
  err = U_ZERO_ERROR;
  int32_t n = convert(err);
  // On overflow ICU still returns the full length needed, so one retry with room for the
  // terminator is enough. The warning means the text filled the buffer exactly.
  if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) {
    units.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = convert(err);
  }
  if (U_FAILURE(err)) return std::string(bytes.size(), '?');
  std::string out;
  // This constructor refers to `units` without copying, so the vector must stay alive and
  // unchanged until the UTF-8 is written.
  icu::UnicodeString(false, units.data(), n).toUTF8String(out);
  return out;
}

// An odd last byte is ignored. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t lo = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that gets here has no partner. Only this unit is used up, so the one after it is
    // still decoded by itself.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    append_utf8(out, u);
  }
  return out;
}

// The result is a view into `text`. Invalid bytes count as non-space and stop the trimming from
// either side.
std::string_view trim(std::string_view text) {
  const auto s = as_bytes(text);
  // Front: decode forwards.
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    const std::size_t n = utf8_sequence(s, begin, cp);
    if (n == 0 || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    begin += n;
  }
  // Back: find the start of each trailing sequence.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (s[start] & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    const std::size_t n = utf8_sequence(s, start, cp);
    // For a trailing U+3000 (E3 80 80) the start moves back two bytes and n is 3, which matches. A
    // stray continuation byte gives a length that does not reach `end`, and the trimming stops.
    if (n != end - start || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// The root locale keeps the result independent of the system language. The byte length may change,
// and invalid UTF-8 comes out as U+FFFD.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace skin::text
