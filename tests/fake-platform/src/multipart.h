// A strict multipart/form-data reader: it takes the body apart exactly as sent and says
// where the framing breaks, so tests can tell a client's framing fault from a server quirk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

struct MultipartPart {
  std::vector<std::string> header_lines;  // raw, without CRLF
  std::string disposition;                // the Content-Disposition value as sent
  std::string name;                       // name="..." or the decoded name*=utf-8''...
  bool name_extended = false;             // it came as name*=
  std::optional<std::string> filename;    // unescaped
  std::optional<std::string> filename_raw;
  std::optional<std::string> content_type;
  std::string data;
};

// The boundary parameter of a multipart/form-data Content-Type value.
std::expected<std::string, std::string> multipart_boundary(std::string_view content_type);

std::expected<std::vector<MultipartPart>, std::string> parse_multipart(std::string_view body,
                                                                       std::string_view boundary);

std::string percent_decode(std::string_view text);

}  // namespace fake
