// The skin in memory, its validation and the cleaning of its metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/import_error.h"
#include "skin/roles.h"

namespace skin {

// Limits every stored state keeps.
inline constexpr std::uint32_t kMinSide = 16;
inline constexpr std::uint32_t kMaxSide = 256;
inline constexpr std::size_t kMaxFrames = 24;
inline constexpr std::uint32_t kMinFrameMs = 16;
inline constexpr std::uint32_t kMaxFrameMs = 5000;
inline constexpr std::uint32_t kDefaultFrameMs = 100;

// Metadata limits, in characters (Unicode scalar values) unless noted.
inline constexpr std::size_t kNameMaxChars = 80;
inline constexpr std::size_t kAuthorMaxChars = 80;
inline constexpr std::size_t kDescriptionMaxChars = 4000;
inline constexpr std::size_t kTagMaxChars = 32;
inline constexpr std::size_t kMaxTags = 20;
inline constexpr std::size_t kMaxLocalized = 16;
inline constexpr std::size_t kLocalizedKeyMaxBytes = 16;

// One RGBA8 image, straight alpha, rows top to bottom.
struct Frame {
  std::vector<std::uint8_t> pixels;  // width * height * 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Frame&) const = default;
};

// False for an empty frame or one whose buffer does not match its size; such a frame is
// treated as fully transparent.
inline bool has_pixels(const Frame& f) {
  return f.width > 0 && f.height > 0 &&
         f.pixels.size() == static_cast<std::size_t>(f.width) * f.height * 4;
}

struct Hotspot {
  std::uint32_t x = 0;  // column from the left
  std::uint32_t y = 0;  // row from the top

  bool operator==(const Hotspot&) const = default;
};

struct StateData {
  std::vector<Frame> frames;
  Hotspot hotspot;
  std::uint32_t frame_ms = kDefaultFrameMs;

  bool operator==(const StateData&) const = default;
};

// Iterates in role order, arrow to alias.
using StateMap = std::map<CursorRole, StateData>;

struct Skin {
  std::string name;
  std::string author;
  std::string description;
  std::vector<std::string> tags;
  std::map<std::string, std::string> names;
  std::map<std::string, std::string> descriptions;
  StateMap states;

  bool operator==(const Skin&) const = default;
};

// One state of a package's skin.json.
struct StateEntry {
  std::vector<std::string> frames;  // entry names, "{key}/{k}.png"
  Hotspot hotspot;
  std::uint32_t frame_ms = kDefaultFrameMs;

  bool operator==(const StateEntry&) const = default;
};

// The object in a package's skin.json. `cover` is read and ignored, never written.
struct Manifest {
  std::uint32_t format = 1;
  std::string name;
  std::string author;
  std::string description;
  std::vector<std::string> tags;
  std::map<std::string, std::string> names;
  std::map<std::string, std::string> descriptions;
  std::map<std::string, StateEntry> states;  // keyed by role key text, sorted by bytes

  bool operator==(const Manifest&) const = default;
};

// Checks in order: frame count, size, square shape, hotspot inside.
std::expected<void, ImportError> validate_state(const StateData& state);
// Name not blank, arrow present, then every state in role order (with param `state`).
std::expected<void, ImportError> validate_skin(const Skin& skin);

// Metadata typed by the user: cut to length (tags also trimmed, emptied ones dropped).
// Stores the four values and increments `revision` only when one of them changed;
// answers whether it did.
bool sanitize_meta(Skin& skin, std::uint64_t& revision, std::string_view name,
                   std::string_view author, std::string_view description,
                   const std::vector<std::string>& tags);

// True when the text is empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

// Metadata read from a package: trimmed, control characters but LF dropped, cut to n.
std::string clean_text(std::string_view text, std::size_t n);
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);
std::map<std::string, std::string> clean_localized(const std::map<std::string, std::string>& map,
                                                   std::size_t n);

// The per-state summary and problem of the draft view; the draft adds its own fields.
struct StateSummary {
  CursorRole role = CursorRole::kArrow;
  std::uint32_t frames = 0;
  std::uint32_t size = 0;  // width of the first frame
  Hotspot hotspot;
  std::uint32_t frame_ms = 0;

  bool operator==(const StateSummary&) const = default;
};
struct SkinViewStates {
  std::vector<StateSummary> states;  // role order
  std::optional<ImportError>
      problem;  // the first failure of validate_skin, through to_import_error
};
SkinViewStates skin_view_states(const Skin& skin);

// The state of a role for editing in place, or draft.stateEmpty "{key} is empty".
std::expected<StateData*, ImportError> state_to_edit(StateMap& states, CursorRole role);
std::expected<const StateData*, ImportError> find_state_for_copy(const StateMap& states,
                                                                 CursorRole role);

}  // namespace skin
