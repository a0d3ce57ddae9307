// draft_upload: the draft packaged and sent to the platform through a resumable chunked upload
// session, or one multipart request where the platform has no sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ql/app_error.h"
#include "ql/request.h"

namespace app {

struct AppState;
class Shell;
struct CommandContext;
class Reply;

struct UploadArgs {
  std::string name;
  std::string description;
  bool publish = false;
  bool remove_cover = false;
  std::vector<std::string> tag_ids;
};

// Chunk sizes: where they start, their floor, and the ceiling when the platform names none.
inline constexpr std::uint64_t kFirstChunk = 262'144;
inline constexpr std::uint64_t kMinChunk = 65'536;
inline constexpr std::uint64_t kDefaultMaxChunk = 2'097'152;
inline constexpr std::uint32_t kMaxChunkFailures = 6;

// The chunk size after a full chunk of `length` bytes that took `secs`: about three seconds'
// worth at that rate, at most doubled or halved, within [64 KiB, max(max_chunk, 64 KiB)].
std::uint64_t adapt_chunk_size(std::uint64_t length, double secs, std::uint64_t max_chunk);
// The wait after the n-th failure in a row, in retry units (seconds): 2, 4, 8, 16, 30, 30.
std::uint64_t retry_wait_units(std::uint32_t failures);
// The session's chunk ceiling from data.maxChunk (absent or not a non-negative integer: 2 MiB).
std::uint64_t read_max_chunk(const nlohmann::json& body);

// The whole run of draft_upload; the answer is the platform's final reply.
std::expected<ql::ApiResponse, ql::AppError> upload_skin(AppState& core, Shell& shell,
                                                         const UploadArgs& args);

Reply draft_upload(CommandContext& ctx);

}  // namespace app
