// The file bundle: the loose files of a pack sent by the page as one raw body.
#include "import/text.h"
#include "skin/decode.h"
#include "skin/pack.h"

namespace skin {
namespace {

ImportFailure malformed() { return ImportFailure::Message("malformed file bundle"); }

// The caller checks first that four bytes remain at `at`; bytes 05 01 00 00 give 261.
std::uint32_t read_u32le(std::span<const std::uint8_t> s, std::size_t at) {
  return static_cast<std::uint32_t>(s[at]) | static_cast<std::uint32_t>(s[at + 1]) << 8 |
         static_cast<std::uint32_t>(s[at + 2]) << 16 | static_cast<std::uint32_t>(s[at + 3]) << 24;
}

}  // namespace

std::string_view base_name(std::string_view name) { return text::after_last_separator(name); }

// Each record is a name length, the name, a data length and the data, both lengths four bytes:
// "a.cur" with 10 bytes of data takes 4 + 5 + 4 + 10 = 23. An empty body gives an empty list.
ImportResult<std::vector<PackInput>> read_file_bundle(std::span<const std::uint8_t> body) {
  std::vector<PackInput> inputs;
  std::size_t at = 0;
  while (at < body.size()) {
    // Tested only while bytes remain, so a body of exactly kMaxPackFiles records still passes.
    if (inputs.size() == kMaxPackFiles) return std::unexpected(too_many_files_error());
    std::size_t left = body.size() - at;
    if (left < 4) return std::unexpected(malformed());
    const std::uint32_t name_len = read_u32le(body, at);
    at += 4, left -= 4;
    // Comparing with `left` keeps the subspan below inside the body without a sum that could
    // overflow.
    if (name_len > kMaxBundleNameBytes || name_len > left) return std::unexpected(malformed());
    const auto name_bytes = body.subspan(at, name_len);
    if (!text::is_valid_utf8(name_bytes)) return std::unexpected(malformed());
    std::string name(name_bytes.begin(), name_bytes.end());
    at += name_len, left -= name_len;
    if (left < 4) return std::unexpected(malformed());
    const std::uint32_t data_len = read_u32le(body, at);
    at += 4, left -= 4;
    // The limit is checked on the declared length before anything is taken.
    const std::uint64_t limit = file_extension(name) == "zip" ? kMaxZipBytes : kMaxPackFileBytes;
    // Tested before `left`, so an oversized file is reported as too large even when the body is
    // cut short.
    if (data_len > limit) {
      return std::unexpected(with_param(too_large_error(limit), "name", base_name(name)));
    }
    if (data_len > left) return std::unexpected(malformed());
    inputs.push_back(PackInput{std::move(name), body.subspan(at, data_len)});
    at += data_len;
  }
  return inputs;
}

}  // namespace skin
