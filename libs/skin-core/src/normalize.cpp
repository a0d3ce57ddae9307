/*
 * Brings decoded cursor frames to one square size and settles where the hotspot lies. The largest
 * side d over all frames defines a shared canvas, and target_side turns it into the output side T;
 * pixels and a given hotspot are both scaled from d to T, so they stay aligned. When the source
 * has no hotspot, one is chosen from the opaque pixels of the first normalized frame, by a rule
 * that depends on the role. normalize_state runs these steps in order and validates the result
 * last.
 */
#include "skin/normalize.h"

#include <algorithm>
#include <cmath>

#include "skin/resize.h"

namespace skin {

namespace {

// Small canvases grow by a whole factor, the least that reaches kMinSide, so each source pixel can
// map to an equal block. Were kMinSide 32, d = 12 would give 12 * ((32 + 11) / 12) = 12 * 3 = 36.
// d must not be 0, as it is the divisor.
std::uint32_t target_side(std::uint32_t d) {
  if (d > kMaxSide) return kMaxSide;
  if (d >= kMinSide) return d;
  return d * ((kMinSide + d - 1) / d);
}

// Maps the centre of pixel v, not its left edge: v = 5 with d = 12 and T = 36 gives 5.5 * 36 / 12
// = 16.5, so 16, the middle of the block 15 to 17. A coordinate beyond the canvas ends on the last
// pixel, T - 1.
std::uint32_t scale_coord(std::uint32_t v, std::uint32_t T, std::uint32_t d) {
  const double scaled = std::floor(((v + 0.5) * T) / d);
  return static_cast<std::uint32_t>(std::min<double>(T - 1, scaled));
}

}  // namespace

// Alpha is the fourth byte of each RGBA pixel. The bound covers the whole buffer, not the row, so
// x must be below the width or the next row is read.
bool is_opaque(const Frame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * frame.width + x) * 4 + 3;
  return i < frame.pixels.size() && frame.pixels[i] > kOpaqueAlphaAbove;
}

ImportResult<NormalizedFrames> normalize_frames(std::vector<Frame> frames,
                                                std::optional<Hotspot> hotspot) {
  if (frames.empty()) return std::unexpected(ImportFailure::Message("no frames"));
  std::uint32_t d = 0;
  // One canvas for all frames keeps an animation from changing scale between frames of different
  // sizes.
  for (const Frame& f : frames) d = std::max({d, f.width, f.height});
  if (d == 0) return std::unexpected(ImportFailure::Message("empty image"));
  const std::uint32_t T = target_side(d);

  NormalizedFrames out;
  out.frames.reserve(frames.size());
  for (Frame& f : frames) {
    // Here T is d or a whole multiple of it, and the padded square is at most kMaxSide on a side.
    if (d <= kMaxSide) {
      // A frame already square on the canvas is taken as it is, and at a standard side
      // (T == d) it needs no resample either: the common cursor costs no copy.
      Frame square = f.width == d && f.height == d ? std::move(f) : pad_to_square(f, d);
      out.frames.push_back(T == d ? std::move(square) : resize_rgba(square, T, T));
    } else {
      // Shrinking a large canvas: resample the virtual padded square without building it,
      // so a tall or wide strip never costs d x d pixels.
      out.frames.push_back(f.width == d && f.height == d ? resize_rgba(f, T, T)
                                                         : resize_canvas(f, d, d, T, T));
    }
    // Releases each source frame as soon as it is converted, so the full input and the full output
    // are not held together.
    f = Frame{};
  }
  // An absent hotspot stays absent, which tells normalize_state to choose one.
  if (hotspot) out.hotspot = Hotspot{scale_coord(hotspot->x, T, d), scale_coord(hotspot->y, T, d)};
  return out;
}

Hotspot default_hotspot(const Frame& frame, std::optional<CursorRole> role) {
  enum class Rule { kTopLeft, kBottomLeft, kTop, kCentre };
  Rule rule = Rule::kCentre;
  if (role) {
    switch (*role) {
      case CursorRole::kArrow:
      case CursorRole::kHelp:
      case CursorRole::kAppStarting:
      case CursorRole::kPin:
      case CursorRole::kPerson:
      case CursorRole::kCopy:
      case CursorRole::kAlias:
        rule = Rule::kTopLeft;
        break;
      case CursorRole::kPen:
        rule = Rule::kBottomLeft;
        break;
      case CursorRole::kUp:
      case CursorRole::kHand:
        rule = Rule::kTop;
        break;
      default:
        rule = Rule::kCentre;
    }
  }
  const std::uint32_t w = frame.width;
  const std::uint32_t h = frame.height;
  // The top-left search below reads alpha through a raw pointer, without the bounds test of
  // is_opaque, so the frame has to be checked first.
  if (!has_pixels(frame)) return {};
  switch (rule) {
    case Rule::kTopLeft: {
      // The opaque pixel of the least x + y, the first in row order among equals: a row's
      // first opaque pixel is its best, and no row from y = best on can do better.
      std::optional<Hotspot> best;
      std::uint64_t best_value = 0;
      for (std::uint32_t y = 0; y < h && (!best || y < best_value); ++y) {
        // Only an x with x + y below the best value is worth a look. With a best of (3, 2), value
        // 5, row 3 tests x = 0 and 1, row 4 tests x = 0, and row 5 ends the search.
        const std::uint32_t end =
            best ? static_cast<std::uint32_t>(std::min<std::uint64_t>(w, best_value - y)) : w;
        const std::uint8_t* alpha = frame.pixels.data() + std::size_t{y} * w * 4 + 3;
        for (std::uint32_t x = 0; x < end; ++x) {
          if (alpha[std::size_t{x} * 4] <= kOpaqueAlphaAbove) continue;
          best = Hotspot{x, y};
          best_value = std::uint64_t{x} + y;
          break;
        }
      }
      return best.value_or(Hotspot{});
    }
    case Rule::kBottomLeft: {
      std::optional<Hotspot> best;
      std::uint64_t best_value = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          if (!is_opaque(frame, x, y)) continue;
          // Steps from the bottom-left corner: with h = 32, pixel (4, 30) scores 1 + 4 = 5. Among
          // equal scores the upper pixel stays, since rows run downwards and only a smaller value
          // replaces it.
          const std::uint64_t v = std::uint64_t{h - 1 - y} + x;
          if (!best || v < best_value) {
            best = Hotspot{x, y};
            best_value = v;
          }
        }
      }
      return best.value_or(Hotspot{});
    }
    case Rule::kTop:
      for (std::uint32_t y = 0; y < h; ++y) {
        std::optional<std::uint32_t> first;
        std::uint32_t last = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
          if (!is_opaque(frame, x, y)) continue;
          if (!first) first = x;
          last = x;
        }
        // The topmost row with an opaque pixel decides. Its outermost opaque pixels are averaged,
        // rounding down and ignoring gaps: 10 and 13 give 11.
        if (first) return Hotspot{(*first + last) / 2, y};
      }
      return {};
    case Rule::kCentre: {
      // The centre of the opaque pixels' bounding box, not of the frame, so transparent margins do
      // not shift it. The minima start past the last pixel so that the first opaque one replaces
      // them.
      std::uint32_t min_x = w, min_y = h, max_x = 0, max_y = 0;
      bool any = false;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          if (!is_opaque(frame, x, y)) continue;
          any = true;
          min_x = std::min(min_x, x);
          max_x = std::max(max_x, x);
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
        }
      }
      if (!any) return {};
      return Hotspot{(min_x + max_x) / 2, (min_y + max_y) / 2};
    }
  }
  return {};
}

ImportResult<StateData> normalize_state(DecodedCursor decoded, std::optional<CursorRole> role) {
  auto normalized = normalize_frames(std::move(decoded.frames), decoded.hotspot);
  if (!normalized) return std::unexpected(empty_image_error(normalized.error().what()));
  StateData state;
  state.frames = std::move(normalized->frames);
  // A default is measured on a frame that is already resized, so it must not be scaled again.
  // front() is valid because normalize_frames refuses an empty list.
  state.hotspot =
      normalized->hotspot ? *normalized->hotspot : default_hotspot(state.frames.front(), role);
  state.frame_ms = std::clamp(decoded.frame_ms, kMinFrameMs, kMaxFrameMs);
  if (auto ok = validate_state(state); !ok) return std::unexpected(std::move(ok.error()));
  return state;
}

}  // namespace skin
