// Cursor packs: the file bundle the studio receives, the scan of a pack into decoded files
// with a proposed role for each, and the picks that turn a scan into states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"
#include "skin/normalize.h"
#include "skin/roles.h"

namespace skin {

inline constexpr std::size_t kMaxPackFiles = 256;             // zip entries, bundle entries
inline constexpr std::uint64_t kMaxPackFileBytes = 33554432;  // 32 MiB per file or entry
inline constexpr std::uint64_t kMaxZipBytes = 167772160;      // 160 MiB per zip
inline constexpr std::size_t kMaxBundleNameBytes = 1024;

// One named file handed to import_pack. The data is borrowed: the caller keeps it alive
// for the call.
struct PackInput {
  std::string name;  // may carry folders separated by '/' or '\'
  std::span<const std::uint8_t> data;
};

enum class Via : std::uint8_t { kNone, kInf, kName, kCape };

struct PackProposal {
  std::uint64_t file = 0;  // index into PackScan::files
  CursorRole state = CursorRole::kArrow;
  Via via = Via::kNone;

  bool operator==(const PackProposal&) const = default;
};

struct PackFile {
  std::string name;  // full name as handed in or as stored in the zip; a label for cape states
  std::variant<DecodedCursor, ImportError> content;

  bool decoded() const { return std::holds_alternative<DecodedCursor>(content); }
};

struct PackScan {
  std::string name;  // never empty
  std::vector<PackFile> files;
  std::vector<PackProposal> proposal;  // role order, at most one per role
  std::vector<std::string> ignored;    // base names
};

struct PackPick {
  CursorRole state = CursorRole::kArrow;
  std::uint64_t file = 0;

  bool operator==(const PackPick&) const = default;
};

// Name rules of packs.
std::string_view base_name(std::string_view name);
bool is_junk_entry(std::string_view name);

// Cuts a file bundle (u32le name length ≤ 1024, UTF-8 name, u32le data length, data; at
// most 256 entries) into inputs that borrow from `body`. Failures: import.tooManyFiles,
// import.tooLarge (32 MiB, 160 MiB for .zip names) and Message "malformed file bundle".
ImportResult<std::vector<PackInput>> read_file_bundle(std::span<const std::uint8_t> body);

// Scans a pack: expands zips, reads the first .inf, decodes every cursor image, reads every
// .cape, and proposes a file for each role by .inf, by name and by cape. The scan's
// inflating, decoding work and decoded bytes are bounded (import.zipTooLarge past them);
// `stop` is asked between files and frames, and true ends the scan with
// scan_cancelled_failure().
ImportResult<PackScan> import_pack(std::span<const PackInput> inputs);
ImportResult<PackScan> import_pack(std::span<const PackInput> inputs,
                                   const std::function<bool()>& stop);
ImportFailure scan_cancelled_failure();

// The states of the picks, each normalised from a copy of the scanned frames.
ImportResult<StateMap> assign_pick(std::span<const PackFile> files,
                                   std::span<const PackPick> picks);

// A validated skin named after the pack with exactly the picked states.
ImportResult<Skin> apply_pack_picks(const PackScan& scan, std::span<const PackPick> picks);

// The next pick from `pos` on whose role `states` lacks; moves `pos` past it.
std::optional<PackPick> first_missing_role(std::span<const PackPick> picks, std::size_t& pos,
                                           const StateMap& states);

// The proposal of a scan as picks, in proposal order.
std::vector<PackPick> proposal_picks(const PackScan& scan);

// "inf", "name", "cape"; none for Via::kNone (written as JSON null).
std::optional<std::string_view> via_text(Via via);

// {"state", "file", "via"} in this order.
void to_json(nlohmann::ordered_json& j, const PackProposal& p);
void to_json(nlohmann::json& j, const PackProposal& p);

// A pick is {"state": key, "file": n} (other keys ignored) or [key, n]. Reading anything
// else throws nlohmann's json::other_error, like the role reader.
void from_json(const nlohmann::json& j, PackPick& pick);
void to_json(nlohmann::json& j, const PackPick& pick);

// The answer of a pack scan for the page: name, files (base name, frames, larger side of
// the first frame, preview, error), proposal and the draft's existing roles. previews[i]
// is the data URL of file i (none when it failed or was not made).
nlohmann::ordered_json pack_scan_json(const PackScan& scan,
                                      std::span<const std::optional<std::string>> previews,
                                      std::span<const CursorRole> existing);

}  // namespace skin
