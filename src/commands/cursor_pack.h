// Installing a downloaded skin pack as the user's cursor scheme.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/cursor_registry.h"
#include "ql/app_error.h"

namespace app {

struct ConfigItem {
  std::string obj_key;
  std::string file_name;
};

struct Config {
  std::vector<ConfigItem> config_data;
  std::string name;
};

// quillon-config.json: every member required, others ignored, a member given twice refused,
// and an array of the members' values in order accepted in place of an object.
std::expected<Config, std::string> parse_pack_config(std::string_view text);

// The pack password for an input (the middle part of the pack file name, '.', extension):
// 8 characters, or none when the input has fewer than 5 characters. The rule matches the
// platform's and is kept as a setting: QL_PACK_SECRET overrides the built-in secret.
std::optional<std::string> derive_pack_password(const std::string& input);

// The last normal component of a path with '/' and '\' both separating; empty when none.
std::string last_component(const std::string& path);

// Replaces every Unicode white-space character by '_'.
std::string scheme_name_for_registry(const std::string& name);

// Whether a value name is one of the 17 standard cursor value names (case-insensitive).
bool is_standard_cursor_value(const std::string& name);

struct PackLimits {
  std::uint64_t max_entry_bytes = 64ull << 20;
  std::uint64_t max_total_bytes = 512ull << 20;
  std::uint64_t max_entries = 4096;
};

// `registry_touched`, when given, is set once the job has opened the cursor key for writing:
// from then on a failure may have left part of a scheme in the registry.
std::expected<void, ql::AppError> apply_cursor_pack(
    const CursorPlatform& p, std::span<const std::uint8_t> pack, const std::string& password,
    const std::filesystem::path& install_folder, const std::filesystem::path& cursors_folder,
    const PackLimits& limits = {}, bool* registry_touched = nullptr);

}  // namespace app
