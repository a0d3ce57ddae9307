// The packaging step of an upload: the metadata applied to the draft, then the draft written
// as a skin package unless the platform already holds exactly its content.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ql/app_error.h"

namespace app {

struct AppState;

struct PackagedDraft {
  std::optional<std::vector<std::uint8_t>> package;  // none: the platform keeps its copy
  std::string name;
  std::string description;
  std::optional<std::string> id;
  std::uint64_t revision = 0;
  std::uint64_t session = 0;
  std::array<std::uint8_t, 32> sha256{};
};

// Packages bigger than this are refused.
inline constexpr std::uint64_t kMaxUploadPackageBytes = 41'943'040;

// Runs under the draft lock (taken here) on the blocking pool.
std::expected<PackagedDraft, ql::AppError> write_skin_package(AppState& core,
                                                              const std::string& name,
                                                              const std::string& description,
                                                              const std::vector<std::string>& tags);

// Invalid "the set is too large ({mb} MB, max 40 MB)" for a package over the limit.
std::expected<void, ql::AppError> check_package_size(std::uint64_t size);

}  // namespace app
