/*
 * Turns decoded cursor images into square frames of a bounded size, picks a hotspot where none was
 * given, and encodes frames as PNG or data URLs. normalize_state drives the import:
 * normalize_frames brings the frames to one common side and scales the hotspot with them, then
 * default_hotspot fills a gap and validate_state has the last word. Resizing goes through
 * resize_rgba, which copies, replicates pixels or runs the filtered resampler, except that
 * normalize_frames sends large non-square frames directly to resize_canvas. Functions share no
 * changing state; pixels are straight-alpha RGBA bytes in tightly packed rows.
 */
#include "skin/raster.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace skin {

namespace {

// Four channels in one SSE register.
typedef float V4 __attribute__((vector_size(16)));

// A frame whose buffer does not match its size is treated as fully transparent.
bool has_pixels(const Frame& f) {
  return f.width > 0 && f.height > 0 &&
         f.pixels.size() == static_cast<std::size_t>(f.width) * f.height * 4;
}

Frame blank(std::uint32_t w, std::uint32_t h) {
  Frame f;
  f.width = w;
  f.height = h;
  f.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  return f;
}

// The limit at zero is returned directly, because sin(0)/0 would give NaN and spoil the whole
// weight sum.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Cubic that is 1 at distance 0 and reaches 0 at distances 1 and 2, so the two pieces join without
// a step and enlarging adds no blur at points that fall on a source pixel.
double catmull_rom(double x) {
  const double a = std::abs(x);
  if (a < 1.0) return (9.0 * a * a * a - 15.0 * a * a + 6.0) / 6.0;
  if (a < 2.0) return (-3.0 * a * a * a + 15.0 * a * a - 24.0 * a + 12.0) / 6.0;
  return 0.0;
}

// The contributing source indices and normalised weights of every output index.
struct Taps {
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[o] weights starting at offset[o]
  // Needed because counts differ between outputs: windows near the borders are cut short, so
  // weights cannot be found by multiplying.
  std::vector<std::size_t> offset;
};

// Needs src_len above zero, or the clamps below have no valid range; resize_canvas turns such
// sizes away first. Example: 32 to 16 with Lanczos gives ratio 2 and reach 6, so output 4 has its
// centre at 9 and takes sources 3 to 14, twelve taps.
Taps make_taps(std::uint32_t src_len, std::uint32_t dst_len, bool lanczos) {
  Taps t;
  t.left.resize(dst_len);
  t.count.resize(dst_len);
  t.offset.resize(dst_len);
  const double ratio = static_cast<double>(src_len) / dst_len;
  // Shrinking stretches the kernel over more source pixels so that fine detail is averaged instead
  // of skipped. Enlarging keeps the kernel at its natural width.
  const double scale = std::max(1.0, ratio);
  const double reach = (lanczos ? 3.0 : 2.0) * scale;
  const double s_max = static_cast<double>(src_len);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < dst_len; ++o) {
    const double c = (o + 0.5) * ratio;
    const double left = std::clamp(std::floor(c - reach), 0.0, s_max - 1.0);
    // The lower bound of left + 1 guarantees at least one tap for each output, even at the
    // borders.
    const double right = std::clamp(std::ceil(c + reach), left + 1.0, s_max);
    const auto l = static_cast<std::uint32_t>(left);
    const auto r = static_cast<std::uint32_t>(right);
    w.assign(r - l, 0.0);
    double sum = 0.0;
    for (std::uint32_t i = l; i < r; ++i) {
      // Distance from the centre of source pixel i to the output centre, in kernel units: with c =
      // 9 and scale 2, pixel 8 lies at (8 - 9 + 0.5) / 2 = -0.25.
      const double x = (i - c + 0.5) / scale;
      w[i - l] = lanczos ? lanczos3(x) : catmull_rom(x);
      sum += w[i - l];
    }
    t.left[o] = l;
    t.count[o] = r - l;
    t.offset[o] = t.weights.size();
    // Dividing by the sum keeps flat areas at their exact level even where the window was cut at a
    // border. A zero sum leaves the weights as they are.
    for (double v : w) t.weights.push_back(static_cast<float>(sum != 0.0 ? v / sum : v));
  }
  return t;
}

// Filter overshoot is clamped before the cast, as converting an out-of-range float to a byte is
// undefined. Halves round up: 0.5 becomes 127.5, then 128.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Filtered resize of a virtual sw x sh source whose top-left src.width x src.height pixels
// are `src` and the rest transparent. Output rows are produced one at a time (vertical
// taps first, then horizontal), which is the column-then-row order of the two passes
// without holding the whole intermediate image.
Frame filtered_resize(const Frame& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t W,
                      std::uint32_t H, bool lanczos) {
  Frame out = blank(W, H);
  const std::uint32_t rw = std::min(src.width, sw);
  const std::uint32_t rh = std::min(src.height, sh);
  if (!has_pixels(src) || rw == 0 || rh == 0) return out;

  // Taps span the virtual size, not the real one, so transparent padding keeps its share of the
  // weight and edges fade into it. The loops later stop at rh and rw, since the terms beyond them
  // would add zero.
  const Taps vt = make_taps(sh, H, lanczos);
  const Taps ht = make_taps(sw, W, lanczos);

  // Premultiplied source rows are kept in a ring as the tap window slides down; a source
  // row is converted once unless the ring would be too large, then again for each use. The
  // ring holds at least the four rows of one sweep, so their pointers never share a slot.
  std::uint32_t max_taps = 4;
  for (std::uint32_t c : vt.count) max_taps = std::max(max_taps, c);
  const std::size_t row_floats = static_cast<std::size_t>(rw) * 4;
  constexpr std::size_t kRingBudget = 16u << 20;  // floats
  // The budget of 16777216 floats is 64 MiB. A source 4096 pixels wide has 16384 floats per row,
  // so up to 1024 rows fit; a taller window falls back to the small ring.
  const std::uint32_t ring_rows = row_floats * std::min(max_taps, rh) <= kRingBudget
                                      ? std::min(max_taps, rh)
                                      : std::min<std::uint32_t>(4, rh);
  std::vector<float> ring(row_floats * ring_rows);
  // The tags are signed 64-bit so that -1, meaning an empty slot, can equal no row number.
  std::vector<std::int64_t> ring_tag(ring_rows, -1);
  std::vector<float> column(row_floats);

  static const std::array<float, 256> kUnit = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  // Returns a row with colour multiplied by alpha, so hidden colour in transparent pixels cannot
  // bleed into their neighbours. The pointer holds only until another row with the same remainder
  // modulo ring_rows is requested.
  auto premultiplied_row = [&](std::uint32_t y) -> const float* {
    const std::uint32_t slot = y % ring_rows;
    float* row = ring.data() + slot * row_floats;
    if (ring_tag[slot] == y) return row;
    ring_tag[slot] = y;
    const std::uint8_t* p = src.pixels.data() + static_cast<std::size_t>(y) * src.width * 4;
    for (std::uint32_t x = 0; x < rw; ++x) {
      const float a = kUnit[p[x * 4 + 3]];
      // The fourth lane is 1, so the multiplication leaves alpha itself there.
      const V4 straight = {kUnit[p[x * 4 + 0]], kUnit[p[x * 4 + 1]], kUnit[p[x * 4 + 2]], 1.0f};
      const V4 pre = straight * a;
      std::memcpy(row + x * 4, &pre, sizeof pre);
    }
    return row;
  };

  for (std::uint32_t oy = 0; oy < H; ++oy) {
    const std::uint32_t l = vt.left[oy];
    const std::uint32_t end = std::min(l + vt.count[oy], rh);
    if (l >= end) continue;  // only transparent rows contribute
    float* __restrict col = column.data();
    std::fill(column.begin(), column.end(), 0.0f);
    const float* wv = vt.weights.data() + vt.offset[oy];
    std::uint32_t i = l;
    // Four source rows per sweep: a quarter of the loads and stores of the column.
    for (; i + 4 <= end; i += 4) {
      const float w0 = wv[i - l], w1 = wv[i - l + 1], w2 = wv[i - l + 2], w3 = wv[i - l + 3];
      const float* __restrict p0 = premultiplied_row(i);
      const float* __restrict p1 = premultiplied_row(i + 1);
      const float* __restrict p2 = premultiplied_row(i + 2);
      const float* __restrict p3 = premultiplied_row(i + 3);
      for (std::size_t k = 0; k < row_floats; ++k) {
        col[k] += w0 * p0[k] + w1 * p1[k] + w2 * p2[k] + w3 * p3[k];
      }
    }
    // Takes the up to three rows left over by the sweep. With fewer than four source rows this
    // loop does all the work, and the smaller ring is enough.
    for (; i < end; ++i) {
      const float wgt = wv[i - l];
      const float* __restrict pre = premultiplied_row(i);
      for (std::size_t k = 0; k < row_floats; ++k) col[k] += wgt * pre[k];
    }
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(oy) * W * 4;
    for (std::uint32_t ox = 0; ox < W; ++ox) {
      const std::uint32_t hl = ht.left[ox];
      // If the window lies wholly in the right-hand padding, hend is not above hl: neither loop
      // runs, alpha stays zero and the pixel is left transparent.
      const std::uint32_t hend = std::min(hl + ht.count[ox], rw);
      // Two partial sums halve the dependency chain of the adds.
      V4 sum0 = {0, 0, 0, 0};
      V4 sum1 = {0, 0, 0, 0};
      const float* hw = ht.weights.data() + ht.offset[ox] - hl;
      std::uint32_t i = hl;
      for (; i + 2 <= hend; i += 2) {
        V4 c0, c1;
        std::memcpy(&c0, column.data() + static_cast<std::size_t>(i) * 4, sizeof c0);
        std::memcpy(&c1, column.data() + static_cast<std::size_t>(i + 1) * 4, sizeof c1);
        sum0 += hw[i] * c0;
        sum1 += hw[i + 1] * c1;
      }
      if (i < hend) {
        V4 c;
        std::memcpy(&c, column.data() + static_cast<std::size_t>(i) * 4, sizeof c);
        sum0 += hw[i] * c;
      }
      const V4 sum = sum0 + sum1;
      float acc[4] = {sum[0], sum[1], sum[2], sum[3]};
      // The negative lobes of both kernels can push sums below 0 or above 1 near sharp edges.
      for (float& v : acc) v = std::clamp(v, 0.0f, 1.0f);
      const float alpha = acc[3];
      // Skipping here avoids a division by zero; blank already made the pixel transparent.
      if (alpha <= 0.0f) continue;
      // Back to straight alpha. Sums of 0.5 red and 0.5 alpha give 255 red at alpha 128, not a
      // darkened red. Colour may still exceed alpha after filtering, which to_byte clamps.
      dst[ox * 4 + 0] = to_byte(acc[0] / alpha);
      dst[ox * 4 + 1] = to_byte(acc[1] / alpha);
      dst[ox * 4 + 2] = to_byte(acc[2] / alpha);
      dst[ox * 4 + 3] = to_byte(alpha);
    }
  }
  return out;
}

// Nearest-pixel copy; the caller must have checked the source buffer. From width 2 to 6, outputs 0
// to 2 read column 0 and outputs 3 to 5 read column 1. The products are 64-bit so that large sides
// do not wrap.
Frame replicate(const Frame& src, std::uint32_t W, std::uint32_t H) {
  Frame out = blank(W, H);
  const std::uint64_t w = src.width;
  const std::uint64_t h = src.height;
  for (std::uint32_t y = 0; y < H; ++y) {
    const std::uint64_t sy = static_cast<std::uint64_t>(y) * h / H;
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint64_t sx = static_cast<std::uint64_t>(x) * w / W;
      std::copy_n(src.pixels.data() + (sy * w + sx) * 4, 4,
                  out.pixels.data() + (static_cast<std::size_t>(y) * W + x) * 4);
    }
  }
  return out;
}

// resize_rgba of the virtual sw x sh canvas described above.
Frame resize_canvas(const Frame& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t W,
                    std::uint32_t H) {
  if (W == 0 || H == 0) return blank(W, H);
  if (sw == 0 || sh == 0 || !has_pixels(src)) return blank(W, H);
  // Lanczos is used only when neither side grows. A mixed resize takes Catmull-Rom on both axes,
  // and make_taps still widens the kernel on the axis that shrinks.
  const bool shrink = W <= sw && H <= sh;
  return filtered_resize(src, sw, sh, W, H, shrink);
}

// Needs d above zero because of the division. A side below the minimum goes up to the first whole
// multiple that reaches it, which lets resize_rgba replicate pixels exactly: with a minimum of 32,
// a side of 10 would become 40.
std::uint32_t target_side(std::uint32_t d) {
  if (d > kMaxSide) return kMaxSide;
  if (d >= kMinSide) return d;
  return d * ((kMinSide + d - 1) / d);
}

// Maps the centre of the pixel, not its corner: v = 3 from side 32 to 64 gives 3.5 * 2 = 7. The
// cap at T - 1 keeps a coordinate beyond the source inside the result.
std::uint32_t scale_coord(std::uint32_t v, std::uint32_t T, std::uint32_t d) {
  const double scaled = std::floor(((v + 0.5) * T) / d);
  return static_cast<std::uint32_t>(std::min<double>(T - 1, scaled));
}

}  // namespace

// The bound is the end of the buffer, not of the row, so x must stay below the width or the test
// lands on a later row.
bool is_opaque(const Frame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * frame.width + x) * 4 + 3;
  return i < frame.pixels.size() && frame.pixels[i] > kOpaqueAlphaAbove;
}

Frame resize_rgba(const Frame& frame, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = frame.width;
  const std::uint32_t h = frame.height;
  if (width == w && height == h) return frame;
  if (w == 0 || h == 0 || !has_pixels(frame)) return blank(width, height);
  const bool shrink = width <= w && height <= h;
  // Whole-number enlargement on both axes keeps hard pixel edges: 32x32 to 64x96 replicates, while
  // 32x32 to 48x48 is filtered.
  if (!shrink && width % w == 0 && height % h == 0) return replicate(frame, width, height);
  return resize_canvas(frame, w, h, width, height);
}

// The image stays at the top left, so hotspot coordinates need no shift. Anything beyond d is cut
// off.
Frame pad_to_square(const Frame& frame, std::uint32_t d) {
  if (frame.width == d && frame.height == d) return frame;
  Frame out = blank(d, d);
  if (!has_pixels(frame)) return out;
  const std::uint32_t cw = std::min(frame.width, d);
  const std::uint32_t ch = std::min(frame.height, d);
  for (std::uint32_t y = 0; y < ch; ++y) {
    std::copy_n(frame.pixels.data() + static_cast<std::size_t>(y) * frame.width * 4,
                static_cast<std::size_t>(cw) * 4,
                out.pixels.data() + static_cast<std::size_t>(y) * d * 4);
  }
  return out;
}

Frame limit_frame_256(Frame frame) {
  const std::uint32_t m = std::max(frame.width, frame.height);
  if (m <= kMaxSide) return frame;
  const double k = static_cast<double>(kMaxSide) / m;
  const auto side = [k](std::uint32_t v) {
    // The floor of 1 keeps thin images from vanishing: with a limit of 256, a 2000x3 frame has k =
    // 0.128 and its height would round to 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * k)));
  };
  return resize_rgba(frame, side(frame.width), side(frame.height));
}

ImportResult<NormalizedFrames> normalize_frames(std::vector<Frame> frames,
                                                std::optional<Hotspot> hotspot) {
  if (frames.empty()) return std::unexpected(ImportFailure::Message("no frames"));
  std::uint32_t d = 0;
  // One side for all frames, so an animation keeps its relative sizes and does not jump between
  // frames.
  for (const Frame& f : frames) d = std::max({d, f.width, f.height});
  if (d == 0) return std::unexpected(ImportFailure::Message("empty image"));
  const std::uint32_t T = target_side(d);

  NormalizedFrames out;
  out.frames.reserve(frames.size());
  for (Frame& f : frames) {
    if (d <= kMaxSide) {
      // Here T is at least d, so the frame is either kept at its size or enlarged by a whole
      // factor.
      out.frames.push_back(resize_rgba(pad_to_square(f, d), T, T));
    } else {
      // Shrinking a large canvas: resample the virtual padded square without building it,
      // so a tall or wide strip never costs d x d pixels.
      out.frames.push_back(f.width == d && f.height == d ? resize_rgba(f, T, T)
                                                         : resize_canvas(f, d, d, T, T));
    }
    // Releases each source as soon as its result exists, so the two full sets are not held
    // together.
    f = Frame{};
  }
  // Uses the same d and T as the frames. A missing hotspot stays empty, for normalize_state to
  // choose one.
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
  if (!has_pixels(frame)) return {};
  switch (rule) {
    case Rule::kTopLeft:
    case Rule::kBottomLeft: {
      std::optional<Hotspot> best;
      std::uint64_t best_value = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          if (!is_opaque(frame, x, y)) continue;
          const std::uint64_t v =
              rule == Rule::kTopLeft ? std::uint64_t{x} + y : std::uint64_t{h - 1 - y} + x;
          // The strict comparison lets the first pixel scanned win a tie, which is the higher one:
          // (2, 0) beats (0, 2) for the top-left rule.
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
        // The midpoint of the first row with an opaque pixel, gaps included: pixels from 4 to 9
        // give x = 6.
        if (first) return Hotspot{(*first + last) / 2, y};
      }
      return {};
    case Rule::kCentre: {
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
      // Centre of the bounding box, rounded down. It may fall on a transparent pixel, as in a
      // ring.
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
  state.hotspot =
      normalized->hotspot ? *normalized->hotspot : default_hotspot(state.frames.front(), role);
  state.frame_ms = std::clamp(decoded.frame_ms, kMinFrameMs, kMaxFrameMs);
  if (auto ok = validate_state(state); !ok) return std::unexpected(std::move(ok.error()));
  return state;
}

// An unknown key, an absent state, an index past the end and a failed encoding all give the same
// empty result.
std::optional<std::vector<std::uint8_t>> frame_png(const StateMap& states, std::string_view key,
                                                   std::size_t n) {
  const auto role = parse_role_key(key);
  if (!role) return std::nullopt;
  const auto it = states.find(*role);
  if (it == states.end() || n >= it->second.frames.size()) return std::nullopt;
  auto png = encode_png(it->second.frames[n]);
  if (!png) return std::nullopt;
  return std::move(*png);
}

ImportResult<std::string> frame_data_url(const Frame& frame, std::uint32_t px) {
  // Both sides become px, so a frame that is not square is stretched.
  auto png = encode_png(resize_rgba(frame, px, px));
  if (!png) return std::unexpected(std::move(png.error()));
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::string out(kPrefix);
  // Base64 writes four characters for each started group of three bytes: 100 bytes make 34 groups
  // and 136 characters.
  const std::size_t encoded = 4 * ((png->size() + 2) / 3);
  out.resize(kPrefix.size() + encoded + 1);  // EVP_EncodeBlock writes a terminating NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + kPrefix.size()),
                                png->data(), static_cast<int>(png->size()));
  // The returned length leaves out the NUL, so this trims it from the string.
  out.resize(kPrefix.size() + static_cast<std::size_t>(n));
  return out;
}

// One frame that fails to encode fails the whole call; no partial list is returned.
ImportResult<std::vector<TryonFrames>> state_frames_at_size(const StateMap& states,
                                                            std::uint32_t px) {
  std::vector<TryonFrames> out;
  out.reserve(states.size());
  for (const auto& [role, state] : states) {
    TryonFrames t;
    t.key = std::string(role_key(role));
    t.frames.reserve(state.frames.size());
    for (const Frame& f : state.frames) {
      auto url = frame_data_url(f, px);
      if (!url) return std::unexpected(std::move(url.error()));
      t.frames.push_back(std::move(*url));
    }
    t.delay = state.frame_ms;
    const float size = state.frames.empty() ? 0.0f : static_cast<float>(state.frames.front().width);
    // The hotspot is a fraction of the frame side, taken at the pixel centre, so it holds for any
    // px: 16 of 32 gives 16.5 / 32 = 0.515625. Width serves both axes, which fits the square
    // frames from normalize_frames.
    t.hot = {(static_cast<float>(state.hotspot.x) + 0.5f) / size,
             (static_cast<float>(state.hotspot.y) + 0.5f) / size};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace skin
