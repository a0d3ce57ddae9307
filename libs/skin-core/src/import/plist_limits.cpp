/*
 * Judges a property list from its raw bytes, before a parser builds anything from them. Data
 * starting with "bplist00" is walked as an object graph from its top object; anything else is
 * scanned as XML text for element depth and zero characters in keys. Both paths stop at the first
 * breach and return its reason. No reason means only that no limit was crossed: the XML scan does
 * not match tag names, so a malformed list can still pass.
 */
#include "import/plist_limits.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace skin {
namespace {

constexpr std::string_view kTooDeep = "the property list is nested too deeply";
constexpr std::string_view kTooBig = "the property list expands to too many objects";
constexpr std::string_view kMalformed = "the binary property list is malformed";
// libplist asserts on a key whose text holds U+0000 once it hands the key out.
constexpr std::string_view kNulKey = "a dictionary key holds the character U+0000";

// XML: element depth, skipping comments, CDATA, processing instructions and declarations.
std::optional<std::string> xml_breach(std::string_view s) {
  std::size_t depth = 0;
  std::size_t i = 0;
  // An unclosed construct moves i to the end, which also ends the loop.
  auto skip_past = [&](std::string_view end) {
    const std::size_t at = s.find(end, i);
    i = at == std::string_view::npos ? s.size() : at + end.size();
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = s.substr(i);
    // Comments and CDATA must be tested before the plain "<!" case, which shares their prefix and
    // would stop at the first ">" inside them.
    if (rest.starts_with("<!--")) {
      skip_past("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_past("]]>");
    } else if (rest.starts_with("<?")) {
      skip_past("?>");
    } else if (rest.starts_with("<!")) {
      skip_past(">");
    } else if (rest.starts_with("</")) {
      // A stray closing tag at depth 0 must not wrap the unsigned counter.
      if (depth > 0) --depth;
      skip_past(">");
    } else {
      const std::size_t close = s.find('>', i);
      if (close == std::string_view::npos) break;
      // A self-closing element such as <true/> holds nothing and adds no depth. Depth 64 is
      // accepted, 65 refused.
      if (s[close - 1] != '/' && ++depth > kMaxPlistDepth) return std::string(kTooDeep);
      if (rest.starts_with("<key>") || rest.starts_with("<key ")) {
        const std::size_t end = s.find("</key", close);
        // For <key>ab</key>, close is 4 and end is 7, so the text is 7 - 4 - 1 = 2 characters.
        // Without a closing tag, the rest of the input is checked.
        const std::string_view text = s.substr(
            close + 1, end == std::string_view::npos ? std::string_view::npos : end - close - 1);
        if (text.find('\0') != std::string_view::npos) {
          return std::string(kNulKey);
        }
      }
      i = close + 1;
    }
  }
  return std::nullopt;
}

struct Reader {
  std::span<const std::uint8_t> d;

  std::optional<std::uint64_t> uint(std::uint64_t at, std::size_t n) const {
    // Testing at against the size first keeps the subtraction from wrapping.
    if (n == 0 || n > 8 || at > d.size() || d.size() - at < n) return std::nullopt;
    std::uint64_t v = 0;
    // Big-endian: the bytes 01 02 give 258.
    for (std::size_t k = 0; k < n; ++k) v = (v << 8) | d[at + k];
    return v;
  }
};

// Binary: walks the object graph as libplist will expand it, from the top object.
std::optional<std::string> binary_breach(std::span<const std::uint8_t> data) {
  const Reader r{data};
  if (data.size() < 8 + 32) return std::string(kMalformed);
  const std::uint64_t trailer = data.size() - 32;
  const std::size_t offset_size = data[trailer + 6];
  const std::size_t ref_size = data[trailer + 7];
  const auto count = r.uint(trailer + 8, 8);
  const auto top = r.uint(trailer + 16, 8);
  const auto table = r.uint(trailer + 24, 8);
  // Dividing the room before the trailer by offset_size avoids a product that could overflow. Once
  // it holds, each index below count has its whole table entry before the trailer.
  if (!count || !top || !table || offset_size == 0 || offset_size > 8 || ref_size == 0 ||
      ref_size > 8 || *top >= *count || *table > trailer ||
      (trailer - *table) / offset_size < *count) {
    return std::string(kMalformed);
  }

  struct Pending {
    std::uint64_t index;
    std::size_t depth;
    bool key;  // a dictionary's key
  };
  // An explicit stack, so that deep input cannot exhaust the call stack of the check itself.
  std::vector<Pending> stack{{*top, 1, false}};
  std::uint64_t objects = 0;
  std::uint64_t payload = 0;
  while (!stack.empty()) {
    const auto [index, depth, key] = stack.back();
    stack.pop_back();
    // Visited objects are not remembered: one referred to ten times counts ten times, as each
    // reference becomes a copy. A cycle therefore ends at the depth or object limit.
    if (++objects > kMaxPlistObjects) return std::string(kTooBig);
    const auto offset = r.uint(*table + index * offset_size, offset_size);
    if (!offset || *offset >= trailer) return std::string(kMalformed);
    const std::uint8_t marker = data[*offset];
    const std::uint8_t kind = marker >> 4;
    std::uint64_t n = marker & 0x0f;
    std::uint64_t body = *offset + 1;
    const bool sized = kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xB ||
                       kind == 0xC || kind == 0xD;
    if (sized && n == 0x0f) {
      // The length follows as an integer object 0x1m with 2^m bytes.
      if (body >= trailer || (data[body] >> 4) != 0x1) return std::string(kMalformed);
      // 0x12 means 4 length bytes. An exponent above 3 gives more than 8, which uint refuses.
      const std::size_t bytes = std::size_t{1} << (data[body] & 0x0f);
      const auto len = r.uint(body + 1, bytes);
      if (!len) return std::string(kMalformed);
      n = *len;
      body += 1 + bytes;
    }
    if (kind == 0x4 || kind == 0x5 || kind == 0x6) {
      const std::uint64_t bytes = kind == 0x6 ? n * 2 : n;
      // n is tested by itself because n * 2 could wrap for a huge length and look small.
      if (n > trailer || bytes > trailer - std::min(body, trailer)) {
        return std::string(kMalformed);
      }
      payload += bytes;
      if (payload > kMaxPlistPayload) return std::string(kTooBig);
      if (key && kind == 0x5 &&
          std::find(data.begin() + body, data.begin() + body + bytes, 0) !=
              data.begin() + body + bytes) {
        return std::string(kNulKey);
      }
      // Looks at whole two-byte units: 41 00 00 42 has two zero bytes in a row but no U+0000.
      if (key && kind == 0x6) {
        for (std::uint64_t k = 0; k + 1 < bytes; k += 2) {
          if (data[body + k] == 0 && data[body + k + 1] == 0) return std::string(kNulKey);
        }
      }
      continue;
    }
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) continue;
    // A dictionary stores n key references, then n value references.
    const std::uint64_t refs = kind == 0xD ? 2 * n : n;
    if (n > trailer || body > trailer || refs > (trailer - body) / ref_size) {
      return std::string(kMalformed);
    }
    // An empty container has no children, so it may sit at the deepest allowed level.
    if (refs == 0) continue;
    if (depth + 1 > kMaxPlistDepth) return std::string(kTooDeep);
    if (refs > kMaxPlistObjects) return std::string(kTooBig);
    for (std::uint64_t k = 0; k < refs; ++k) {
      // The range test above covers all refs, so this read has a value.
      const std::uint64_t child = *r.uint(body + k * ref_size, ref_size);
      if (child >= *count) return std::string(kMalformed);
      // In a dictionary of 3, references 0 to 2 are keys and 3 to 5 values.
      stack.push_back(Pending{child, depth + 1, kind == 0xD && k < n});
    }
  }
  return std::nullopt;
}

}  // namespace

// Input shorter than the 8-byte mark, even empty, takes the XML path.
std::optional<std::string> plist_limit_breach(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.starts_with("bplist00")) return binary_breach(data);
  return xml_breach(text);
}

}  // namespace skin
