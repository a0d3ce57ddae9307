/*
 * Splits a multipart/form-data body into its parts and stops with an error text at the first
 * framing fault, returning no parts in that case. A caller takes the delimiter from the
 * Content-Type value with multipart_boundary, then hands it with the whole body to
 * parse_multipart. Both lean on split_params, since Content-Type and Content-Disposition share the
 * same parameter syntax. Nothing is kept between calls, and results are copies that do not depend
 * on the input views.
 */
#include "multipart.h"

#include <algorithm>
#include <cctype>

namespace fake {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Both forms are kept because parse_multipart needs them: name and filename use value, while name*
// is decoded from raw.
struct Param {
  std::string key;    // lower case
  std::string value;  // unquoted and unescaped
  std::string raw;    // as it stood after '='
};

// Splits `type; k=v; k2="quoted \" value"` into the leading token and its parameters.
std::expected<std::pair<std::string, std::vector<Param>>, std::string> split_params(
    std::string_view value) {
  std::size_t i = value.find(';');
  std::string head = lower(trim(value.substr(0, i)));
  std::vector<Param> params;
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    // A parameter must follow each ';', so a trailing one as in "form-data;" ends here with an
    // error.
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::unexpected("parameter without '='");
    Param p;
    p.key = lower(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    if (j < value.size() && value[j] == '"') {
      std::size_t start = j;
      ++j;
      bool closed = false;
      while (j < value.size()) {
        char c = value[j];
        // A backslash takes the next character literally, so \" does not close the string. For
        // "a\"b" value becomes a"b, while raw keeps the quotes and the backslash. A backslash as
        // the last byte is taken as plain text and then fails as unterminated.
        if (c == '\\' && j + 1 < value.size()) {
          p.value.push_back(value[j + 1]);
          j += 2;
          continue;
        }
        if (c == '"') {
          closed = true;
          ++j;
          break;
        }
        p.value.push_back(c);
        ++j;
      }
      if (!closed) return std::unexpected("unterminated quoted parameter " + p.key);
      p.raw = std::string(value.substr(start, j - start));
      while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
      if (j < value.size() && value[j] != ';')
        return std::unexpected("text after quoted parameter " + p.key);
      // i must rest on a ';' or be npos, because the loop starts by stepping over one character.
      i = j < value.size() ? j : std::string_view::npos;
    } else {
      std::size_t end = value.find(';', j);
      p.raw = std::string(trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
      p.value = p.raw;
      i = end;
    }
    params.push_back(std::move(p));
  }
  return std::pair{head, params};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" and "%zz"
    // pass through unchanged. A '+' is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::expected<std::string, std::string> multipart_boundary(std::string_view content_type) {
  auto split = split_params(content_type);
  if (!split) return std::unexpected(split.error());
  if (split->first != "multipart/form-data")
    return std::unexpected("content type is " + split->first + ", not multipart/form-data");
  for (const auto& p : split->second)
    if (p.key == "boundary") {
      // The multipart standard limits a boundary to 70 characters. The length is measured after
      // unquoting, and the value keeps its case because body matching is exact.
      if (p.value.empty() || p.value.size() > 70) return std::unexpected("bad boundary length");
      return p.value;
    }
  return std::unexpected("no boundary parameter");
}

std::expected<std::vector<MultipartPart>, std::string> parse_multipart(std::string_view body,
                                                                       std::string_view boundary) {
  const std::string dash = "--" + std::string(boundary);
  // The CRLF before a boundary belongs to the delimiter, not to the part's data. The first
  // boundary has none, so it is checked on its own against dash, which also rules out any text
  // before it.
  const std::string delim = "\r\n" + dash;
  if (body.substr(0, dash.size()) != dash)
    return std::unexpected("body does not start with the boundary");
  std::size_t pos = dash.size();
  std::vector<MultipartPart> parts;
  for (;;) {
    // pos stands just behind a boundary here: "--" closes the body, CRLF opens another part, and
    // anything else is an error.
    if (body.substr(pos, 2) == "--") {
      pos += 2;
      std::string_view rest = body.substr(pos);
      if (!rest.empty() && rest != "\r\n")
        return std::unexpected("bytes after the closing boundary: " + std::to_string(rest.size()));
      return parts;
    }
    if (body.substr(pos, 2) != "\r\n") return std::unexpected("boundary not followed by CRLF");
    pos += 2;
    std::size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::unexpected("part headers never end");
    MultipartPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    // head excludes the blank line's CRLFs, so the last header line has no line end and eol is
    // npos; the loop then empties head to stop.
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
        return std::unexpected("bare CR or LF in a part header");
      part.header_lines.emplace_back(line);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    }
    for (const auto& line : part.header_lines) {
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) return std::unexpected("part header without ':'");
      std::string key = lower(trim(std::string_view(line).substr(0, colon)));
      std::string_view value = trim(std::string_view(line).substr(colon + 1));
      if (key == "content-disposition") {
        part.disposition = std::string(value);
        auto split = split_params(value);
        if (!split) return std::unexpected("content-disposition: " + split.error());
        if (split->first != "form-data")
          return std::unexpected("content-disposition is not form-data");
        // A flag rather than a test for an empty string, so that name="" is accepted and only a
        // missing name fails.
        bool have_name = false;
        for (const auto& p : split->second) {
          if (p.key == "name") {
            part.name = p.value;
            have_name = true;
          } else if (p.key == "name*") {
            const std::string prefix = "utf-8''";
            // The charset label matches in either case: UTF-8''a%20b gives the name "a b". A
            // quoted name* value fails, because raw then starts with the quote.
            if (lower(p.raw.substr(0, prefix.size())) != prefix)
              return std::unexpected("name* without utf-8''");
            part.name = percent_decode(std::string_view(p.raw).substr(prefix.size()));
            part.name_extended = true;
            have_name = true;
          } else if (p.key == "filename") {
            part.filename = p.value;
            part.filename_raw = p.raw;
          }
        }
        if (!have_name) return std::unexpected("part without a name");
      } else if (key == "content-type") {
        part.content_type = std::string(value);
      }
    }
    if (part.disposition.empty()) return std::unexpected("part without Content-Disposition");
    std::size_t data_start = head_end + 4;
    // The search starts right after the blank line, so an empty part still needs its own CRLF
    // before the boundary. Data that itself contains CRLF and the boundary text is cut there, and
    // the check at the top of the loop then decides whether the framing holds.
    std::size_t next = body.find(delim, data_start);
    if (next == std::string_view::npos) return std::unexpected("part data never ends");
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    pos = next + delim.size();
  }
}

}  // namespace fake
