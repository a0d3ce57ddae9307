// The one draft skin of the creation studio, held in memory only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skin/model.h"
#include "skin/pack.h"

namespace app {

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

}  // namespace app
