// The one draft skin of the creation studio, held in memory only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ql/app_error.h"
#include "ql/json.h"
#include "skin/model.h"
#include "skin/pack.h"

namespace app {

struct CommandCall;

struct Draft {
  skin::Skin skin;
  std::optional<std::string> id;       // the platform's upload id
  std::optional<std::uint64_t> saved;  // revision last synchronised with the platform
  std::optional<skin::PackScan> pending_pack;
  std::uint64_t session = 0;   // unique within the running process
  std::uint64_t revision = 0;  // edit counter

  // Dirty when the revision differs from the saved one, an absent saved counting as 0.
  bool dirty() const { return revision != saved.value_or(0); }
};

// The cover waiting for the next upload, kept outside the draft.
struct DraftCover {
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

// Identity of the draft content last exchanged with the platform.
struct SyncedHash {
  std::uint64_t session = 0;
  std::array<std::uint8_t, 32> hash{};
};

// Process-wide; the first draft of a run takes 1.
std::atomic<std::uint64_t>& draft_session_counter();

// "Untitled", no states, revision 0, the next session number.
Draft new_draft();

// What every draft command answers: counts and numbers, never pixels.
struct DraftView {
  std::optional<std::string> id;
  std::uint64_t session = 0;
  std::string name, author, description;
  std::vector<std::string> tags;
  std::vector<skin::StateSummary> states;  // role order
  std::uint64_t revision = 0;
  bool dirty = false;
  std::optional<skin::ImportError> problem;
};

// Built under the draft lock; written after it is released.
DraftView draft_view_of(const Draft& draft);
ql::Record draft_view_record(const DraftView& view);
std::string draft_view_json(const DraftView& view);

// A role key of a draft command, or Invalid "unknown state {key}".
std::expected<skin::CursorRole, ql::AppError> parse_state_key(std::string_view key);

// The raw body of a call, or Invalid "expected file bytes" for a JSON payload.
std::expected<std::vector<std::uint8_t>, ql::AppError> raw_body_bytes(const CommandCall& call);

// An "x-" header by its exact name, used only when every byte is a tab or in 32..126;
// anything else, or no header, is the empty text.
std::string draft_header(const CommandCall& call, std::string_view name);

}  // namespace app
