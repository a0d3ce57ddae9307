/*
 * Serves single frames of the current draft as PNG images. The handler fetches the state on each
 * call, the path is decoded and split into three parts, and the frame is encoded while the draft
 * lock keeps the states from changing. Every refusal becomes the same 404.
 */
#include "create/skin_scheme.h"

#include <charconv>
#include <mutex>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/url_text.h"
#include "skin/tryon_frames.h"

namespace app {

namespace {

// Digits only, one optional leading '+', within 64 bits.
std::optional<std::uint64_t> parse_frame_number(std::string_view s) {
  // from_chars takes no '+', so it is removed here; "+7" gives 7, while "+" and "++7" give
  // nothing.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

SkinAnswer png_response(std::optional<std::vector<std::uint8_t>> png) {
  if (!png) return {404, "", {}};
  return {200, "image/png", std::move(*png)};
}

SkinAnswer render_skin_frame(std::string path, AppState& core) {
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  // Decoded before it is split, so an encoded '/' separates parts like a plain one.
  const std::string decoded = ql::percent_decode(std::string_view(path).substr(lead));
  // The parts are views into decoded, which must outlive them. Empty parts count, so "draft/x/3/"
  // has four parts and is refused.
  std::vector<std::string_view> parts;
  std::string_view rest(decoded);
  for (;;) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() != 3 || parts[0] != "draft") return png_response(std::nullopt);
  std::lock_guard lock(core.draft_mu);
  const auto n = parse_frame_number(parts[2]);
  // Matters where size_t is narrower than 64 bits: a larger number would otherwise wrap to another
  // frame.
  if (!n || *n > std::numeric_limits<std::size_t>::max()) return png_response(std::nullopt);
  return png_response(skin::frame_png(core.draft.skin.states, parts[1], *n));
}

SkinHandler skin_scheme_handler(Router& router) {
  // The router is held by reference and must outlive the handler.
  return [&router](std::string path, SkinResponder respond) {
    auto core = router.state();
    if (!core) return respond(png_response(std::nullopt));
    respond(render_skin_frame(std::move(path), *core));
  };
}

}  // namespace app
