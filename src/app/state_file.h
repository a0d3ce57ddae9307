// The applied-skin record and state.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct AppState;

struct Applied {
  std::string id;
  std::string name;
  std::optional<std::string> cover;
  std::uint64_t applied_at = 0;  // ms since 1970 UTC
  std::optional<std::uint32_t> version;

  bool operator==(const Applied&) const = default;
};

// Reads state.json; any failure (missing, unreadable, malformed) gives none.
std::optional<Applied> load_state(const std::filesystem::path& data_dir);
// Reads the whole state.json text strictly; answers the reason on failure.
std::expected<std::optional<Applied>, std::string> read_state_json(std::string_view text);
// Reads the `applied` value: null or the record.
std::expected<std::optional<Applied>, std::string> read_applied_json(std::string_view text);
// The record object (or null) exactly as state.json and the cursor status carry it.
std::string write_applied_json(const std::optional<Applied>& applied);
// "{\"applied\":...}"
std::string write_state_json(const std::optional<Applied>& applied);
// Replaces the in-memory record and rewrites state.json (temporary file, flush, rename).
// A write failure is reported on standard error and otherwise ignored.
void save_state(AppState& state, std::optional<Applied> applied);
}  // namespace app
