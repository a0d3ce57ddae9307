// draft_open_upload: one of the user's uploads downloaded and made the current draft again.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "create/draft.h"
#include "ql/app_error.h"

namespace app {

struct AppState;
struct CommandContext;
class Reply;

inline constexpr std::uint64_t kMaxOpenedPackageBytes = 41'943'040;

struct OpenUploadArgs {
  std::string id, url, name, description;
  std::vector<std::string> tag_ids;
};

// The package bytes: a plain GET of an http:// or https:// address, at most 40 MiB.
std::expected<std::vector<std::uint8_t>, ql::AppError> download_package(AppState& core,
                                                                        const std::string& url);

// A scratch folder of its own under data_dir/tmp for one reopening, so that two at once never
// share one.
std::filesystem::path reopen_scratch_folder(const std::filesystem::path& data_dir);

// Removes the scratch folders of reopenings whose process was killed half-way (run at start).
void remove_stale_reopen_folders(const std::filesystem::path& data_dir);

// The blocking job: reads the package through the folder (removed again on every path) and,
// only when that succeeds, replaces the draft and records the synced content.
std::expected<DraftView, ql::AppError> open_uploaded_skin(AppState& core,
                                                          const std::filesystem::path& folder,
                                                          std::span<const std::uint8_t> bytes,
                                                          const OpenUploadArgs& args);

Reply draft_open_upload(CommandContext& ctx);

}  // namespace app
