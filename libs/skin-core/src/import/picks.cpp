// Turning the picks of a scanned pack into normalised states, and the JSON forms of
// proposals, picks and the scan answer.
#include <nlohmann/json.hpp>

#include "skin/pack.h"

namespace skin {

// All or nothing: the first pick that fails ends the call with its error, and the states built so
// far are discarded. An empty list of picks gives an empty map, not an error.
ImportResult<StateMap> assign_pick(std::span<const PackFile> files,
                                   std::span<const PackPick> picks) {
  StateMap states;
  for (const PackPick& pick : picks) {
    // Must come before files[pick.file]. With 3 files the valid indexes are 0 to 2, so 3 is
    // refused.
    if (pick.file >= files.size()) {
      return std::unexpected(ImportFailure::Message("no file #" + std::to_string(pick.file)));
    }
    const PackFile& file = files[pick.file];
    const std::string_view base = base_name(file.name);
    // A file that failed to decode still has its place in the scan, holding its error instead of a
    // cursor. Picking it returns that error with the file's name added, and the std::get below can
    // then rely on a DecodedCursor.
    if (const auto* error = std::get_if<ImportError>(&file.content)) {
      return std::unexpected(with_name_param(*error, base));
    }
    // Needed because emplace on a key already present would keep the first state and silently drop
    // the second.
    if (states.contains(pick.state)) {
      return std::unexpected(
          ImportFailure::Message(std::string(role_key(pick.state)) + " is assigned twice"));
    }
    // Each state gets its own copy: one file may serve two roles.
    auto state = normalize_state(std::get<DecodedCursor>(file.content), pick.state);
    if (!state) {
      ImportFailure f = with_name_param(std::move(state.error()), base);
      // The role is added only when the failure carries an ImportError; the other kinds pass
      // through as they are.
      if (f.is_import()) f.error = with_param(std::move(f.error), "state", role_key(pick.state));
      return std::unexpected(std::move(f));
    }
    states.emplace(pick.state, std::move(*state));
  }
  return states;
}

// The name comes from the scan and only the states from the picks. Validation runs last because it
// looks at the finished skin.
ImportResult<Skin> apply_pack_picks(const PackScan& scan, std::span<const PackPick> picks) {
  auto states = assign_pick(scan.files, picks);
  if (!states) return std::unexpected(std::move(states.error()));
  Skin skin;
  skin.name = scan.name;
  skin.states = std::move(*states);
  if (auto ok = validate_skin(skin); !ok) return std::unexpected(std::move(ok.error()));
  return skin;
}

// Resumable search: pos belongs to the caller and says where to go on. With picks for roles A, B,
// C and states holding A, the first call returns B and leaves pos at 2; the next returns C, then
// nullopt.
std::optional<PackPick> first_missing_role(std::span<const PackPick> picks, std::size_t& pos,
                                           const StateMap& states) {
  while (pos < picks.size()) {
    // pos moves on before the test, so a returned pick is not offered again, even if its role is
    // still missing.
    const PackPick& pick = picks[pos++];
    if (!states.contains(pick.state)) return pick;
  }
  return std::nullopt;
}

std::vector<PackPick> proposal_picks(const PackScan& scan) {
  std::vector<PackPick> picks;
  picks.reserve(scan.proposal.size());
  for (const PackProposal& p : scan.proposal) picks.push_back(PackPick{p.state, p.file});
  return picks;
}

// kNone has no text, which proposal_to_json writes as null.
std::optional<std::string_view> via_text(Via via) {
  switch (via) {
    case Via::kInf:
      return "inf";
    case Via::kName:
      return "name";
    case Via::kCape:
      return "cape";
    case Via::kNone:
      break;
  }
  return std::nullopt;
}

namespace {

// A template because the two json types differ: ordered_json keeps the keys in the order set here,
// while plain json sorts them.
template <class Json>
void proposal_to_json(Json& j, const PackProposal& p) {
  j = Json::object();
  j["state"] = std::string(role_key(p.state));
  j["file"] = p.file;
  if (const auto via = via_text(p.via)) {
    j["via"] = std::string(*via);
  } else {
    j["via"] = nullptr;
  }
}

// Stricter than get, which would convert -1 or 2.5 without complaint. Parsed non-negative integers
// are stored as unsigned and pass; a json value built in code from a signed int is refused, even
// if positive.
std::uint64_t read_index(const nlohmann::json& j) {
  if (!j.is_number_unsigned()) {
    throw(nlohmann::json::other_error::create(501, "expected a file index", &j));
  }
  return j.get<std::uint64_t>();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PackProposal& p) { proposal_to_json(j, p); }
void to_json(nlohmann::json& j, const PackProposal& p) { proposal_to_json(j, p); }

// Accepts an object with "state" and "file", or a two-item array in that order. Other members of
// the object are ignored. The state is stored before the index is read, so a throw can leave pick
// half changed.
void from_json(const nlohmann::json& j, PackPick& pick) {
  if (j.is_object()) {
    const auto state = j.find("state");
    const auto file = j.find("file");
    if (state == j.end() || file == j.end()) {
      throw(nlohmann::json::other_error::create(501, "a pick needs state and file", &j));
    }
    pick.state = state->get<CursorRole>();
    pick.file = read_index(*file);
    return;
  }
  if (j.is_array() && j.size() == 2) {
    pick.state = j[0].get<CursorRole>();
    pick.file = read_index(j[1]);
    return;
  }
  throw(nlohmann::json::other_error::create(501, "expected a pick", &j));
}

void to_json(nlohmann::json& j, const PackPick& pick) {
  j = nlohmann::json{{"state", std::string(role_key(pick.state))}, {"file", pick.file}};
}

// previews runs parallel to scan.files by index and may be shorter; a file without a preview gets
// null.
nlohmann::ordered_json pack_scan_json(const PackScan& scan,
                                      std::span<const std::optional<std::string>> previews,
                                      std::span<const CursorRole> existing) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = scan.name;
  // ordered_json keeps its members in a vector, so adding another key to out can move this array.
  // The reference must not be used after "proposal" is added.
  auto& files = out["files"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const PackFile& file = scan.files[i];
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    f["name"] = std::string(base_name(file.name));
    if (const auto* decoded = std::get_if<DecodedCursor>(&file.content)) {
      const Frame* first = decoded->frames.empty() ? nullptr : &decoded->frames.front();
      f["frames"] = decoded->frames.size();
      // The longer side of the first frame: 32 by 48 gives 48, and no frames gives 0.
      f["size"] = first ? std::max(first->width, first->height) : 0u;
      if (i < previews.size() && previews[i]) {
        f["preview"] = *previews[i];
      } else {
        f["preview"] = nullptr;
      }
      f["error"] = nullptr;
    } else {
      // A failed file still gets an entry with the same keys, so that the "file" indexes in the
      // proposals keep matching positions in this array.
      f["frames"] = 0;
      f["size"] = 0;
      f["preview"] = nullptr;
      f["error"] = std::get<ImportError>(file.content).message;
    }
    files.push_back(std::move(f));
  }
  auto& proposal = out["proposal"] = nlohmann::ordered_json::array();
  for (const PackProposal& p : scan.proposal) proposal.push_back(p);
  auto& roles = out["existing"] = nlohmann::ordered_json::array();
  for (CursorRole role : existing) roles.push_back(std::string(role_key(role)));
  return out;
}

}  // namespace skin
