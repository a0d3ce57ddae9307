/*
 * Checks skins and their states against the limits, and cleans the metadata that goes into them.
 * The checks change nothing and return the first error they meet, while the cleaning functions
 * cannot fail: they shorten text and drop entries that do not qualify. The view builder runs the
 * checks as well but stores the outcome beside the state summaries, so a skin that does not pass
 * can still be listed.
 */
#include "skin/model.h"

#include "model_text.h"

namespace skin {

std::expected<void, ImportError> validate_state(const StateData& state) {
  const std::size_t n = state.frames.size();
  // Has to come first, because the next line reads the first frame.
  if (n < 1 || n > kMaxFrames) return std::unexpected(frame_count_error(n));
  const std::uint32_t s = state.frames.front().width;
  if (s < kMinSide || s > kMaxSide) return std::unexpected(image_size_error(s));
  // The first frame is tested again here for its height: one of 32 by 48 passes the width test
  // above and fails in this loop.
  for (const Frame& f : state.frames) {
    if (f.width != s || f.height != s) return std::unexpected(frame_shape_error());
  }
  if (state.hotspot.x >= s || state.hotspot.y >= s) {
    return std::unexpected(hotspot_error(state.hotspot.x, state.hotspot.y, s));
  }
  return {};
}

std::expected<void, ImportError> validate_skin(const Skin& skin) {
  if (text::trim_white(skin.name).empty()) return std::unexpected(name_empty_error());
  if (!skin.states.contains(CursorRole::kArrow)) return std::unexpected(arrow_required_error());
  // Stops at the first state that fails, in the map's order, and names it in the `state`
  // parameter.
  for (const auto& [role, state] : skin.states) {
    if (auto ok = validate_state(state); !ok) {
      return std::unexpected(with_param(std::move(ok.error()), "state", role_key(role)));
    }
  }
  return {};
}

// Compares after cutting, so input that differs only past a limit is no change and leaves
// `revision` alone. The name, author and description are not trimmed here, so a blank name is
// stored and left for validate_skin to report.
bool sanitize_meta(Skin& skin, std::uint64_t& revision, std::string_view name,
                   std::string_view author, std::string_view description,
                   const std::vector<std::string>& tags) {
  std::string new_name(text::first_chars(name, kNameMaxChars));
  std::string new_author(text::first_chars(author, kAuthorMaxChars));
  std::string new_description(text::first_chars(description, kDescriptionMaxChars));
  std::vector<std::string> new_tags;
  for (const std::string& tag : tags) {
    // Counts the tags kept so far, so blank ones do not use up a place.
    if (new_tags.size() == kMaxTags) break;
    std::string_view t = text::first_chars(text::trim_white(tag), kTagMaxChars);
    if (!t.empty()) new_tags.emplace_back(t);
  }
  if (new_name == skin.name && new_author == skin.author && new_description == skin.description &&
      new_tags == skin.tags) {
    return false;
  }
  skin.name = std::move(new_name);
  skin.author = std::move(new_author);
  skin.description = std::move(new_description);
  skin.tags = std::move(new_tags);
  ++revision;
  return true;
}

// Control characters go before the cut, so they do not count towards n.
std::string clean_text(std::string_view s, std::size_t n) {
  const std::string kept = text::drop_controls(text::trim_white(s));
  return std::string(text::first_chars(kept, n));
}

std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const std::string& tag : tags) {
    if (out.size() == kMaxTags) break;
    std::string t = clean_text(tag, kTagMaxChars);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The limit is in bytes, which equal characters here because only ASCII passes: "zh-CN" is
// accepted, "zh_CN" is not.
bool is_localized_key(std::string_view key) {
  if (key.empty() || key.size() > kLocalizedKeyMaxBytes) return false;
  for (char c : key) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The map is walked in key order, so when there are too many entries, those whose keys sort last
// are dropped. Entries with a bad key or an empty value do not count towards the limit.
std::map<std::string, std::string> clean_localized(const std::map<std::string, std::string>& map,
                                                   std::size_t n) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : map) {
    if (out.size() == kMaxLocalized) break;
    if (!is_localized_key(key)) continue;
    std::string v = clean_text(value, n);
    if (!v.empty()) out.emplace(key, std::move(v));
  }
  return out;
}

bool is_blank(std::string_view text) { return text::trim_white(text).empty(); }

SkinViewStates skin_view_states(const Skin& skin) {
  SkinViewStates view;
  for (const auto& [role, state] : skin.states) {
    StateSummary s;
    s.role = role;
    s.frames = static_cast<std::uint32_t>(state.frames.size());
    // A state without frames is summarised with size 0, since front() on an empty vector is
    // undefined.
    s.size = state.frames.empty() ? 0 : state.frames.front().width;
    s.hotspot = state.hotspot;
    s.frame_ms = state.frame_ms;
    view.states.push_back(s);
  }
  // Only the first problem found is shown.
  if (auto ok = validate_skin(skin); !ok) view.problem = to_import_error(ImportFailure(ok.error()));
  return view;
}

// The pointer leads into `states`, so it must not be used once that entry has been erased.
std::expected<StateData*, ImportError> state_to_edit(StateMap& states, CursorRole role) {
  auto it = states.find(role);
  if (it == states.end()) return std::unexpected(state_empty_error(role_key(role)));
  return &it->second;
}

std::expected<const StateData*, ImportError> find_state_for_copy(const StateMap& states,
                                                                 CursorRole role) {
  auto it = states.find(role);
  if (it == states.end()) return std::unexpected(state_empty_error(role_key(role)));
  return &it->second;
}

}  // namespace skin
