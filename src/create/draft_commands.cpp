/*
 * Handles the draft commands: viewing, replacing, importing, editing and previewing the draft, and
 * setting its cover. Handlers read their arguments first, then pass a function to run_draft_job,
 * which gives it the draft and returns its result. Edits end by building a fresh view, which
 * becomes JSON after the job. The revision counter marks content changes and so decides whether
 * the draft is dirty. The cover lives outside the draft under its own mutex.
 */
#include "create/draft_commands.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/router.h"
#include "create/draft_job.h"
#include "create/pack_scan.h"
#include "ql/tryon.h"
#include "skin/decode.h"
#include "skin/import.h"
#include "skin/normalize.h"
#include "skin/tryon_frames.h"

namespace app {

namespace {

using ViewResult = std::expected<DraftView, ql::AppError>;

Reply view_reply(const ViewResult& r) {
  if (!r) return r.error();
  return Reply::json_text(draft_view_json(*r));
}

ql::AppError skin_error(const skin::ImportFailure& f) { return ql::skin_error_to_app_error(f); }

// The name a draft takes from an imported set when it has none of its own.
void adopt_name(Draft& d, const std::string& name) {
  // "Untitled" is the name new_draft assigns, so it counts as having no name; the two texts must
  // stay equal.
  if (skin::is_blank(d.skin.name) || d.skin.name == "Untitled") d.skin.name = name;
}

// State "*" replaces the whole set of states, including ones the new set lacks; a role key
// replaces just that one. Everything that can fail comes before the first assignment, so a refused
// file leaves the draft and its revision as they were.
ViewResult import_into_draft(Draft& d, std::span<const std::uint8_t> body, const std::string& state,
                             const std::string& ext) {
  if (state == "*") {
    auto set = skin::import_files(body, ext);
    if (!set) return std::unexpected(skin_error(set.error()));
    d.skin.states = std::move(set->states);
    adopt_name(d, set->name);
  } else {
    auto role = parse_state_key(state);
    if (!role) return std::unexpected(role.error());
    auto decoded = skin::decode_cursor_file(body, ext);
    if (!decoded) return std::unexpected(skin_error(decoded.error()));
    // The role is passed along because normalising takes the target state into account as well as
    // the decoded image.
    auto st = skin::normalize_state(std::move(*decoded), *role);
    if (!st) return std::unexpected(skin_error(st.error()));
    d.skin.states[*role] = std::move(*st);
  }
  ++d.revision;
  return draft_view_of(d);
}

}  // namespace

Reply draft_view(CommandContext& ctx) {
  return view_reply(
      run_draft_job(*ctx.core, [](Draft& d) -> ViewResult { return draft_view_of(d); }));
}

Reply draft_new(CommandContext& ctx) {
  // The scan is cancelled before the job that replaces the draft is submitted.
  cancel_running_scan(*ctx.core);
  return view_reply(run_draft_job(*ctx.core, [](Draft& d) -> ViewResult {
    // Assigning a whole new draft also drops the upload id, the saved revision and the pending
    // pack, and brings a new session number.
    d = new_draft();
    return draft_view_of(d);
  }));
}

Reply draft_import(CommandContext& ctx) {
  if (!ctx.call.raw) return ql::AppError::invalid("expected file bytes");
  const std::string state = draft_header(ctx.call, "x-state");
  const std::string ext = draft_header(ctx.call, "x-ext");
  // The call outlives the job, which borrows its bytes instead of copying them.
  std::span<const std::uint8_t> body(ctx.call.bytes);
  // The function captures locals by reference, which works because the job's result is needed here
  // before they go out of scope.
  return view_reply(
      run_draft_job(*ctx.core, [&](Draft& d) { return import_into_draft(d, body, state, ext); }));
}

// The source key is checked before the target key, so when both are unknown the error names
// `from`.
Reply draft_copy_state(CommandContext& ctx) {
  APP_ARG(from, ctx.args.text("from"));
  APP_ARG(to, ctx.args.text("to"));
  return view_reply(run_draft_job(*ctx.core, [&](Draft& d) -> ViewResult {
    auto src = parse_state_key(from);
    if (!src) return std::unexpected(src.error());
    auto dst = parse_state_key(to);
    if (!dst) return std::unexpected(dst.error());
    auto state = skin::find_state_for_copy(d.skin.states, *src);
    if (!state) return std::unexpected(skin_error(state.error()));
    // The state is copied out before the map is written, so the assignment does not depend on the
    // source entry while operator[] may be inserting another. Copying a state onto itself still
    // counts as an edit.
    skin::StateData copy = **state;
    d.skin.states[*dst] = std::move(copy);
    ++d.revision;
    return draft_view_of(d);
  }));
}

Reply draft_remove_state(CommandContext& ctx) {
  APP_ARG(key, ctx.args.text("key"));
  return view_reply(run_draft_job(*ctx.core, [&](Draft& d) -> ViewResult {
    auto role = parse_state_key(key);
    if (!role) return std::unexpected(role.error());
    // Removing a state that is not there succeeds but is not an edit, so the revision and the
    // dirty flag do not move.
    if (d.skin.states.erase(*role) > 0) ++d.revision;
    return draft_view_of(d);
  }));
}

Reply draft_set_hotspot(CommandContext& ctx) {
  APP_ARG(key, ctx.args.text("key"));
  APP_ARG(x, ctx.args.u32("x"));
  APP_ARG(y, ctx.args.u32("y"));
  return view_reply(run_draft_job(*ctx.core, [&](Draft& d) -> ViewResult {
    auto role = parse_state_key(key);
    if (!role) return std::unexpected(role.error());
    auto state = skin::state_to_edit(d.skin.states, *role);
    if (!state) return std::unexpected(skin_error(state.error()));
    skin::StateData& s = **state;
    // The first frame's width bounds both coordinates. With a width of 64, a request for (100, 10)
    // is stored as (63, 10).
    const std::uint32_t size = s.frames.empty() ? 0 : s.frames.front().width;
    // The test for zero keeps the unsigned subtraction from wrapping to a huge limit; with no
    // frames the hotspot becomes (0, 0).
    const std::uint32_t last = size == 0 ? 0 : size - 1;
    s.hotspot = {std::min(x, last), std::min(y, last)};
    ++d.revision;
    return draft_view_of(d);
  }));
}

Reply draft_set_frame_ms(CommandContext& ctx) {
  APP_ARG(key, ctx.args.text("key"));
  APP_ARG(ms, ctx.args.u32("ms"));
  return view_reply(run_draft_job(*ctx.core, [&](Draft& d) -> ViewResult {
    auto role = parse_state_key(key);
    if (!role) return std::unexpected(role.error());
    auto state = skin::state_to_edit(d.skin.states, *role);
    if (!state) return std::unexpected(skin_error(state.error()));
    (*state)->frame_ms = std::clamp(ms, skin::kMinFrameMs, skin::kMaxFrameMs);
    ++d.revision;
    return draft_view_of(d);
  }));
}

Reply draft_set_meta(CommandContext& ctx) {
  APP_ARG(name, ctx.args.text("name"));
  APP_ARG(description, ctx.args.text("description"));
  APP_ARG(tags, ctx.args.opt_text_list("tagIds"));
  return view_reply(run_draft_job(*ctx.core, [&](Draft& d) -> ViewResult {
    // The revision is handed over instead of being incremented here as in the other edits. An
    // absent tag list is passed as an empty one.
    skin::sanitize_meta(d.skin, d.revision, name, "", description,
                        tags ? *tags : std::vector<std::string>{});
    return draft_view_of(d);
  }));
}

Reply draft_tryon(CommandContext& ctx) {
  APP_ARG(px_arg, ctx.args.u32("px"));
  const std::uint32_t px = std::clamp<std::uint32_t>(px_arg, 16, 256);
  using Frames = std::expected<std::vector<skin::TryonFrames>, ql::AppError>;
  // The frames are built inside the job because they need the draft's states; the JSON is written
  // afterwards from the returned frames.
  auto r = run_draft_job(*ctx.core, [px](Draft& d) -> Frames {
    auto frames = skin::state_frames_at_size(d.skin.states, px);
    if (!frames) return std::unexpected(skin_error(frames.error()));
    return std::move(*frames);
  });
  if (!r) return r.error();
  return Reply::json_text(ql::tryon_frames_json(*r));
}

Reply draft_set_cover(CommandContext& ctx) {
  if (!ctx.call.raw) return ql::AppError::invalid("expected file bytes");
  const std::string mime = draft_header(ctx.call, "x-mime");
  // The mutex is held through the checks and the assignment. No draft job runs, so a new cover
  // changes neither the revision nor the dirty flag.
  std::lock_guard lock(ctx.core->cover_mu);
  // An empty body removes the waiting cover. This comes before the type check, so no valid type is
  // needed to remove it.
  if (ctx.call.bytes.empty()) {
    ctx.core->cover.reset();
    return Reply::null();
  }
  static constexpr std::string_view kTypes[] = {"image/jpeg", "image/webp", "image/png",
                                                "image/gif"};
  // The match is exact, so "image/PNG" or a type with parameters is refused. A refusal here or
  // below keeps the previous cover.
  if (std::find(std::begin(kTypes), std::end(kTypes), mime) == std::end(kTypes))
    return ql::AppError::invalid("unsupported cover type " + mime);
  // A body of exactly kMaxCoverBytes is accepted. The test comes before the copy, so an oversized
  // body is not duplicated.
  if (ctx.call.bytes.size() > kMaxCoverBytes)
    return ql::AppError::invalid("cover is larger than 30 MB");
  ctx.core->cover = DraftCover{mime, ctx.call.bytes};
  return Reply::null();
}

}  // namespace app
