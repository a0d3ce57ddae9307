/*
 * Creates drafts and turns them into the view that draft commands answer with, and checks the
 * inputs those commands share. A Draft is first copied into a DraftView, then written as a record
 * and finally as compact JSON. The copy lets the writing happen without access to the draft.
 */
#include "create/draft.h"

#include "app/router.h"

namespace app {

// A function-local static is initialised once, on first use, even when several threads arrive
// together.
std::atomic<std::uint64_t>& draft_session_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

Draft new_draft() {
  Draft d;
  d.skin.name = "Untitled";
  // fetch_add returns the value before the increment, so two drafts never share a number. With
  // revision 0 and nothing saved, the new draft is not dirty.
  d.session = draft_session_counter().fetch_add(1);
  return d;
}

DraftView draft_view_of(const Draft& draft) {
  DraftView v;
  v.id = draft.id;
  v.session = draft.session;
  v.name = draft.skin.name;
  v.author = draft.skin.author;
  v.description = draft.skin.description;
  v.tags = draft.skin.tags;
  // The summaries and the problem come from one pass over the skin, so they describe the same
  // content.
  auto states = skin::skin_view_states(draft.skin);
  v.states = std::move(states.states);
  v.problem = std::move(states.problem);
  v.revision = draft.revision;
  v.dirty = draft.dirty();
  return v;
}

// The keys `id`, `cover`, `workshop` and `problem` are present even without a value, as null, so a
// reader can rely on the shape.
ql::Record draft_view_record(const DraftView& view) {
  ql::Record r = ql::Record::object();
  r["id"] = view.id ? ql::Record(*view.id) : ql::Record(nullptr);
  r["session"] = view.session;
  r["name"] = view.name;
  r["author"] = view.author;
  r["description"] = view.description;
  r["tags"] = view.tags;
  ql::Record states = ql::Record::array();
  for (const auto& s : view.states) {
    ql::Record e = ql::Record::object();
    e["key"] = std::string(skin::role_key(s.role));
    e["frames"] = s.frames;
    e["size"] = s.size;
    e["hotspot"] = ql::Record::array({s.hotspot.x, s.hotspot.y});
    e["frameMs"] = s.frame_ms;
    states.push_back(std::move(e));
  }
  r["states"] = std::move(states);
  r["cover"] = nullptr;
  r["workshop"] = nullptr;
  r["revision"] = view.revision;
  r["dirty"] = view.dirty;
  if (view.problem) {
    ql::Record p = ql::Record::object();
    p["code"] = view.problem->key;
    ql::Record args = ql::Record::object();
    for (const auto& [k, v] : view.problem->params) args[k] = v;  // the map is sorted by name
    p["args"] = std::move(args);
    p["message"] = view.problem->message;
    r["problem"] = std::move(p);
  } else {
    r["problem"] = nullptr;
  }
  return r;
}

std::string draft_view_json(const DraftView& view) {
  return ql::dump_compact(draft_view_record(view));
}

std::expected<skin::CursorRole, ql::AppError> parse_state_key(std::string_view key) {
  if (auto role = skin::parse_role_key(key)) return *role;
  return std::unexpected(ql::AppError::invalid("unknown state " + std::string(key)));
}

std::expected<std::vector<std::uint8_t>, ql::AppError> raw_body_bytes(const CommandCall& call) {
  if (!call.raw) return std::unexpected(ql::AppError::invalid("expected file bytes"));
  return call.bytes;
}

// Refused text looks the same to the caller as a missing header: a value with an accented letter
// has bytes above 126 and comes back empty.
std::string draft_header(const CommandCall& call, std::string_view name) {
  auto it = call.headers.find(std::string(name));
  if (it == call.headers.end()) return {};
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 32 || c > 126)) return {};
  return it->second;
}

}  // namespace app
