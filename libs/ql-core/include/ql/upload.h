// Multipart uploads to the web API under a stall watchdog, and the file descriptors and
// received counts of the chunked upload sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ql/api_client.h"
#include "ql/app_error.h"
#include "ql/request.h"

namespace ql {

struct UploadPart {
  std::string field;  // form field name
  std::string name;   // file name (may be empty)
  std::string mime;   // Content-Type of the part
  std::vector<std::uint8_t> data;
};

using TextFields = std::vector<std::pair<std::string, std::string>>;
// (bytes of file data handed over so far, total bytes of file data); any thread.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// File data goes to the HTTP client in pieces of this size (the last one shorter).
inline constexpr std::size_t kUploadChunk = 65'536;

// A signed multipart POST of the text fields, then the file parts. Fails with Network
// "upload stalled" when no piece is taken for longer than the stall limit while bytes remain,
// and "no response" when no reply head arrives within the answer budget after the last one.
std::expected<ApiResponse, AppError> upload_with_watchdog(const ApiClient& client,
                                                          std::string_view path, TextFields fields,
                                                          std::vector<UploadPart> parts,
                                                          const std::optional<std::string>& token,
                                                          UploadProgress progress = {});

// 120 s + min(total / 8192, 1680) s with the default timings.
std::chrono::milliseconds upload_answer_budget(std::uint64_t total);

// One {field, mime, name, sha256, size} object per part, in order.
nlohmann::json describe_upload_files(const std::vector<UploadPart>& parts);

// data.files[]: `received` of the first element whose `field` equals the name, when that is a
// non-negative integer.
std::optional<std::uint64_t> read_received_flag(const nlohmann::json& body, std::string_view field);
std::uint64_t sum_received_bytes(const std::vector<UploadPart>& parts, const nlohmann::json& body);

// The framing, exposed for tests and the benchmark.
namespace multipart {
// A fresh random boundary.
std::string random_boundary();
// The name parameter: quoted, or name*=utf-8''… when it holds a character a URL path segment
// would percent-encode.
std::string name_param(std::string_view name);
// The filename parameter, quoted; '\' doubled, CR, LF and '"' percent-encoded.
std::string filename_param(std::string_view name);
bool valid_mime(std::string_view mime);
// The whole body as one text (small bodies; tests).
std::string render(const std::string& boundary, const TextFields& fields,
                   const std::vector<UploadPart>& parts);
}  // namespace multipart

}  // namespace ql
