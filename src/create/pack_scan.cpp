/*
 * Imports cursor packs in two steps that meet in the draft's pending_pack. A scan turns the raw
 * bytes into inputs, parses them, stores the result as pending and answers with previews; applying
 * then turns the user's picks into states and clears the pending pack. Both steps run as draft
 * jobs and so exclude each other. Only scan_ticket is touched outside the draft lock, which is
 * what lets a newer scan or a cancel stop one that holds it.
 */
#include "create/pack_scan.h"

#include "app/router.h"
#include "create/draft_job.h"
#include "skin/normalize.h"
#include "skin/tryon_frames.h"

namespace app {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

skin::ImportResult<std::vector<skin::PackInput>> pack_inputs(std::span<const std::uint8_t> body,
                                                             std::string ext) {
  ext = ascii_lower(std::move(ext));
  if (ext == "zip" || ext == "cape") {
    // A zip and a single cape file have different limits, and the one that applies is also the one
    // named in the error.
    const std::uint64_t limit = ext == "zip" ? skin::kMaxZipBytes : skin::kMaxPackFileBytes;
    if (body.size() > limit)
      return std::unexpected(skin::with_param(skin::too_large_error(limit), "name", ""));
    return std::vector<skin::PackInput>{{"pack." + ext, body}};
  }
  if (ext == "files") return skin::read_file_bundle(body);
  if (skin::is_other_archive(ext))
    return std::unexpected(skin::with_param(skin::archive_error(), "name", ""));
  return std::unexpected(skin::unsupported_error(ext));
}

skin::ImportResult<std::vector<std::optional<std::string>>> preview_pack_files(
    const skin::PackScan& scan) {
  std::vector<std::optional<std::string>> out;
  out.reserve(scan.files.size());
  for (const auto& file : scan.files) {
    const auto* decoded = std::get_if<skin::DecodedCursor>(&file.content);
    // A file that failed or has no frames still gets an empty entry, so that previews[i] keeps
    // belonging to files[i].
    if (!decoded || decoded->frames.empty()) {
      out.emplace_back();
      continue;
    }
    auto square = skin::normalize_frames({decoded->frames.front()}, std::nullopt);
    if (!square) return std::unexpected(square.error());
    auto url = skin::frame_data_url(square->frames.front(), 64);
    if (!url) return std::unexpected(url.error());
    out.emplace_back(std::move(*url));
  }
  return out;
}

std::expected<ql::Record, ql::AppError> scan_pack_bytes(Draft& draft,
                                                        std::span<const std::uint8_t> body,
                                                        const std::string& ext,
                                                        const std::function<bool()>& stop) {
  std::vector<skin::CursorRole> existing;
  for (const auto& [role, state] : draft.skin.states) existing.push_back(role);
  // The inputs point into body, so the caller's bytes must stay alive until import_pack returns.
  auto inputs = pack_inputs(body, ext);
  if (!inputs) return std::unexpected(ql::skin_error_to_app_error(inputs.error()));
  auto scan = skin::import_pack(*inputs, stop);
  if (!scan) return std::unexpected(ql::skin_error_to_app_error(scan.error()));
  draft.pending_pack = std::move(*scan);
  // A preview that cannot be made fails the answer; the scan stays pending all the same.
  auto previews = preview_pack_files(*draft.pending_pack);
  if (!previews) return std::unexpected(ql::skin_error_to_app_error(previews.error()));
  return skin::pack_scan_json(*draft.pending_pack, *previews, existing);
}

std::expected<DraftView, ql::AppError> apply_pending_pack(Draft& draft,
                                                          std::span<const skin::PackPick> picks,
                                                          bool merge) {
  if (!draft.pending_pack) return std::unexpected(ql::AppError::invalid("nothing to import"));
  const skin::PackScan& scan = *draft.pending_pack;
  if (merge) {
    // A merge keeps the states the draft already has: only picks for roles it lacks are collected.
    // pos carries the search on from one call to the next, and the loop ends when no such pick is
    // left.
    std::vector<skin::PackPick> kept;
    std::size_t pos = 0;
    while (auto pick = skin::first_missing_role(picks, pos, draft.skin.states))
      kept.push_back(*pick);
    auto states = skin::assign_pick(scan.files, kept);
    // The states are complete before the first one is moved in, so an error leaves the draft and
    // its pending pack unchanged and the user can apply again.
    if (!states) return std::unexpected(ql::skin_error_to_app_error(states.error()));
    for (auto& [role, state] : *states) draft.skin.states[role] = std::move(state);
  } else {
    auto set = skin::apply_pack_picks(scan, picks);
    if (!set) return std::unexpected(ql::skin_error_to_app_error(set.error()));
    draft.skin.states = std::move(set->states);
  }
  if (skin::is_blank(draft.skin.name) || draft.skin.name == "Untitled") draft.skin.name = scan.name;
  // scan refers into pending_pack, so the reset must come after the name has been copied from it.
  draft.pending_pack.reset();
  // The higher revision tells an upload already under way that the draft has changed since it was
  // packaged.
  ++draft.revision;
  return draft_view_of(draft);
}

void cancel_running_scan(AppState& core) { ++core.scan_ticket; }

Reply draft_scan_pack(CommandContext& ctx) {
  if (!ctx.call.raw) return ql::AppError::invalid("expected file bytes");
  const std::string ext = draft_header(ctx.call, "x-ext");
  std::span<const std::uint8_t> body(ctx.call.bytes);
  // Taking the next number ends an earlier scan at once, also one still waiting for the lock.
  AppState& core = *ctx.core;
  const std::uint64_t ticket = ++core.scan_ticket;
  // A scan stops as soon as the counter differs from its own number: with ticket 5, the next scan
  // or a cancel makes it 6 and this answers true.
  const std::function<bool()> stop = [&core, ticket] { return core.scan_ticket.load() != ticket; };
  auto r = run_draft_job(core, [&](Draft& d) { return scan_pack_bytes(d, body, ext, stop); });
  if (!r) return r.error();
  return Reply::record(*r);
}

Reply draft_apply_pack(CommandContext& ctx) {
  APP_ARG(picks_json, ctx.args.any("picks"));
  if (!picks_json.is_array())
    return Reply::text_error(ctx.args.type_error("picks", picks_json, "a sequence"));
  std::vector<skin::PackPick> picks;
  try {
    for (const auto& p : picks_json) picks.push_back(p.get<skin::PackPick>());
  } catch (const nlohmann::json::exception& e) {
    return Reply::text_error(ctx.args.invalid("picks", e.what()));
  }
  // Read after the picks, so when both arguments are bad the error is about the picks.
  APP_ARG(merge, ctx.args.boolean("merge"));
  auto r = run_draft_job(*ctx.core, [&](Draft& d) { return apply_pending_pack(d, picks, merge); });
  if (!r) return r.error();
  return Reply::json_text(draft_view_json(*r));
}

Reply draft_cancel_pack(CommandContext& ctx) {
  // The number must change before the job is queued: a running scan holds the draft lock, and
  // without this the reset below would wait for the whole scan. The reset then also drops a scan
  // that had finished already.
  cancel_running_scan(*ctx.core);
  auto r = run_draft_job(*ctx.core, [](Draft& d) -> std::expected<void, ql::AppError> {
    d.pending_pack.reset();
    return {};
  });
  if (!r) return r.error();
  return Reply::null();
}

}  // namespace app
