/*
 * Turns image bytes into square PNG frames with a hotspot, and picks a three-colour palette from
 * an image. render_try_on_item decodes the bytes, scales each frame to fit a transparent canvas,
 * looks for the hotspot on the first canvas and encodes the canvases as data URLs. Requests come
 * in through parse_tryon_request, and results leave as a record or as JSON text written by hand.
 * Nothing is kept between calls, and the steps pass their results on by value.
 */
#include "ql/tryon.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "skin/normalize.h"
#include "skin/png.h"

namespace ql {

namespace {

constexpr std::uint32_t kMinPx = 16;
constexpr std::uint32_t kMaxPx = 256;

// Cubic convolution with B = 0, C = 0.5.
double catmull_rom(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// Taps of one output sample: the first source index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `stride` per output sample
  std::uint32_t stride = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  // Shrinking widens the filter so that each source pixel still counts; enlarging keeps its
  // natural width of two samples to either side.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 2.0 * filter_scale;
  Taps t;
  // Room for the widest window. From 8 samples to 4, scale is 2 and support 4, so stride is 9.
  t.stride = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t{out} * t.stride, 0.0f);
  std::vector<double> w(t.stride);
  for (std::uint32_t i = 0; i < out; ++i) {
    // The centre of the output sample in source coordinates, with pixel centres at .5. In the 8 to
    // 4 case sample 0 has its centre at 1.0, so lo is 0, hi is 5 and five taps are used.
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(center - support + 0.5, 0.0));
    const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(center + support + 0.5), in);
    const auto n = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi - lo, 0, t.stride));
    double total = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) {
      w[k] = catmull_rom((static_cast<double>(lo + k) - center + 0.5) / filter_scale);
      total += w[k];
    }
    // Dividing by the total makes the weights add up to 1 even where the window is cut off at the
    // image edge; otherwise borders would change brightness.
    for (std::uint32_t k = 0; k < n; ++k)
      t.weights[std::size_t{i} * t.stride + k] =
          static_cast<float>(total != 0.0 ? w[k] / total : 0.0);
    t.first[i] = static_cast<std::uint32_t>(lo);
    t.count[i] = n;
  }
  return t;
}

std::uint8_t to_byte(float v) {
  // The negative weights can push a value below 0 or above 255, and converting such a float to a
  // byte would be undefined. Adding 0.5 rounds to nearest.
  v = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
  return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

bool is_opaque_pixel(const Frame& frame, std::uint32_t x, std::uint32_t y) {
  // Coordinates outside the frame count as not opaque, so callers need no bounds check of their
  // own.
  if (x >= frame.width || y >= frame.height) return false;
  return frame.pixels[(std::size_t{y} * frame.width + x) * 4 + 3] > skin::kOpaqueAlphaAbove;
}

// Scales in two passes, one per direction, so the work per pixel grows with the sum of the two
// filter widths and not with their product. A target side of 0 becomes 1, and an empty source
// gives a fully transparent image.
Frame resample_catmull_rom(const Frame& src, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  Frame out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  if (src.width == 0 || src.height == 0) return out;
  const std::uint32_t sw = src.width;
  // Vertical pass into floats, then the horizontal pass.
  const Taps ty = make_taps(src.height, height);
  // Source width by target height: only the rows have been resampled here. Kept as floats so that
  // rounding and clamping happen once, at the very end.
  std::vector<float> mid(std::size_t{sw} * height * 4, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* row = mid.data() + std::size_t{y} * sw * 4;
    const float* w = ty.weights.data() + std::size_t{y} * ty.stride;
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const std::uint8_t* s = src.pixels.data() + std::size_t{ty.first[y] + k} * sw * 4;
      const float wk = w[k];
      for (std::size_t i = 0; i < std::size_t{sw} * 4; ++i) row[i] += wk * s[i];
    }
  }
  const Taps tx = make_taps(sw, width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = mid.data() + std::size_t{y} * sw * 4;
    std::uint8_t* o = out.pixels.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = tx.weights.data() + std::size_t{x} * tx.stride;
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
        const float* s = row + std::size_t{tx.first[x] + k} * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
      }
      for (int c = 0; c < 4; ++c) o[std::size_t{x} * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

// Scales the longer side to px and keeps the proportions, also when that enlarges: 200 by 50 in 64
// gives 64 by 16, and 16 by 8 gives 64 by 32.
std::array<std::uint32_t, 2> fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t px) {
  const std::uint32_t longest = std::max(w, h);
  const float k = static_cast<float>(px) / static_cast<float>(longest == 0 ? 1 : longest);
  auto side = [&](std::uint32_t v) -> std::uint32_t {
    const float f = std::round(static_cast<float>(v) * k);
    std::uint32_t s =
        (std::isfinite(f) && f >= 0.0f && f < 4294967296.0f) ? static_cast<std::uint32_t>(f) : 0;
    // A very thin image would round to nothing: 300 by 1 in 64 gives 0.21 for the short side,
    // which is raised to 1. The upper limit keeps the subtractions in fit_on_canvas from wrapping
    // below zero.
    if (s == 0) s = 1;
    return std::min(s, px);
  };
  return {side(w), side(h)};
}

Frame fit_on_canvas(const Frame& frame, std::uint32_t px) {
  Frame canvas;
  canvas.width = px;
  canvas.height = px;
  canvas.pixels.assign(std::size_t{px} * px * 4, 0);
  if (frame.width == 0 || frame.height == 0) return canvas;
  const auto [fw, fh] = fitted_size(frame.width, frame.height, px);
  Frame resized;
  // Points at the caller's frame when the size already fits, which spares a copy and leaves its
  // pixels untouched by the filter.
  const Frame* src = &frame;
  if (fw != frame.width || fh != frame.height) {
    resized = resample_catmull_rom(frame, fw, fh);
    src = &resized;
  }
  // Integer halves centre the image; an odd spare pixel goes to the right or the bottom, so a
  // width of 61 in 64 leaves 1 on the left and 2 on the right.
  const std::uint32_t x0 = (px - fw) / 2;
  const std::uint32_t y0 = (px - fh) / 2;
  for (std::uint32_t y = 0; y < fh; ++y) {
    for (std::uint32_t x = 0; x < fw; ++x) {
      const std::uint8_t* s = src->pixels.data() + (std::size_t{y} * fw + x) * 4;
      std::uint8_t* d = canvas.pixels.data() + (std::size_t{y0 + y} * px + x0 + x) * 4;
      if (s[3] == 0) continue;
      if (s[3] == 255) {
        std::copy(s, s + 4, d);
        continue;
      }
      // Porter-Duff "over" in single precision, truncated to 8 bits.
      const float sa = s[3] / 255.0f;
      const float da = d[3] / 255.0f;
      // Never 0 here, because transparent source pixels were skipped above, so the division below
      // is defined. Each canvas pixel is written once and starts transparent, so da is 0 and the
      // result is the source colour, give or take the truncation.
      const float oa = sa + da * (1.0f - sa);
      for (int c = 0; c < 3; ++c) {
        const float oc = (s[c] / 255.0f * sa + d[c] / 255.0f * da * (1.0f - sa)) / oa;
        d[c] = static_cast<std::uint8_t>(std::clamp(oc * 255.0f, 0.0f, 255.0f));
      }
      d[3] = static_cast<std::uint8_t>(std::clamp(oa * 255.0f, 0.0f, 255.0f));
    }
  }
  return canvas;
}

// Gives the hotspot as fractions of the canvas size, so it does not depend on px. A canvas without
// an opaque pixel gives 0, 0.
std::array<float, 2> find_hotspot(const Frame& canvas, HotspotRule rule) {
  const std::uint32_t w = canvas.width;
  const std::uint32_t h = canvas.height;
  const float pxw = static_cast<float>(w);
  const float pxh = static_cast<float>(h);
  bool any = false;
  std::uint32_t best_x = 0, best_y = 0;
  std::uint64_t best_sum = 0;
  std::uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!is_opaque_pixel(canvas, x, y)) continue;
      switch (rule) {
        case HotspotRule::TopLeft:
        case HotspotRule::BottomLeft: {
          // Steps from the corner, counted along both axes. On a canvas 64 high, a pixel at x 3, y
          // 60 scores 63 for TopLeft and 6 for BottomLeft. On a tie the first pixel in row order
          // stays, since only a smaller sum replaces it.
          const std::uint64_t sum =
              rule == HotspotRule::TopLeft ? std::uint64_t{y} + x : std::uint64_t{h - 1 - y} + x;
          if (!any || sum < best_sum) {
            best_sum = sum;
            best_x = x;
            best_y = y;
          }
          break;
        }
        case HotspotRule::Top:
          if (!any) {
            min_y = y;
            min_x = x;
          }
          // Within the first opaque row min_x stays at its first opaque pixel and max_x moves to
          // its last. Gaps between them are ignored: pixels at 10 and 13 put the hotspot at 11.5.
          if (y == min_y) max_x = x;
          break;
        case HotspotRule::Center:
          if (!any) {
            min_x = max_x = x;
            min_y = max_y = y;
          }
          // Gathers the box around the opaque pixels; the hotspot is the middle of that box, not
          // the centre of mass, and may fall on a transparent pixel.
          min_x = std::min(min_x, x);
          max_x = std::max(max_x, x);
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
          break;
      }
      any = true;
    }
    // "top" needs only its first opaque row.
    if (any && rule == HotspotRule::Top) break;
  }
  if (!any) return {0.0f, 0.0f};
  switch (rule) {
    case HotspotRule::TopLeft:
    case HotspotRule::BottomLeft:
      return {static_cast<float>(best_x) / pxw, static_cast<float>(best_y) / pxh};
    case HotspotRule::Top:
      return {static_cast<float>(min_x + max_x) * 0.5f / pxw, static_cast<float>(min_y) / pxh};
    case HotspotRule::Center:
      return {static_cast<float>(min_x + max_x) * 0.5f / pxw,
              static_cast<float>(min_y + max_y) * 0.5f / pxh};
  }
  return {0.0f, 0.0f};
}

std::expected<std::vector<std::string>, AppError> frames_to_data_urls(
    const std::vector<Frame>& frames) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::vector<std::string> out;
  out.reserve(frames.size());
  for (const Frame& f : frames) {
    auto png = skin::encode_png(f);
    // One frame that fails to encode fails the whole list, so callers never get a shortened
    // animation.
    if (!png) return std::unexpected(AppError::other(png.error().what()));
    std::string url(kPrefix);
    const std::size_t encoded = 4 * ((png->size() + 2) / 3);
    url.resize(kPrefix.size() + encoded + 1);  // EVP_EncodeBlock adds a NUL
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + kPrefix.size()),
                                  png->data(), static_cast<int>(png->size()));
    // Cuts off the NUL, which would otherwise end up inside the URL text.
    url.resize(kPrefix.size() + static_cast<std::size_t>(n));
    out.push_back(std::move(url));
  }
  return out;
}

std::expected<TryonFrames, AppError> render_try_on_item(const std::string& key,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::uint32_t px, HotspotRule rule) {
  // Limits the canvas to 16 to 256 pixels a side, which also bounds the memory per frame and rules
  // out a size of 0.
  px = std::clamp(px, kMinPx, kMaxPx);
  auto decoded = decode_image_frames(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  std::vector<Frame> canvases;
  canvases.reserve(decoded->frames.size());
  for (const Frame& f : decoded->frames) canvases.push_back(fit_on_canvas(f, px));
  // The source frames are no longer needed and are released before encoding; decoded itself stays,
  // because its delay is read below.
  decoded->frames.clear();
  TryonFrames out;
  out.key = key;
  // Uses the first frame only, so the hotspot stays put through an animation. front() needs at
  // least one decoded frame.
  out.hot = find_hotspot(canvases.front(), rule);
  auto urls = frames_to_data_urls(canvases);
  if (!urls) return std::unexpected(urls.error());
  out.frames = std::move(*urls);
  out.delay = decoded->delay;
  return out;
}

// Names must match exactly, upper and lower case included. The error texts name the accepted
// values or the wrong type.
std::expected<HotspotRule, std::string> parse_hotspot_rule(const nlohmann::json& value) {
  const std::string expected = "expected one of `topleft`, `top`, `bottomleft`, `center`";
  if (!value.is_string())
    return std::unexpected("invalid type: " + std::string(value.type_name()) +
                           ", expected a hotspot rule");
  const auto& s = value.get_ref<const std::string&>();
  if (s == "topleft") return HotspotRule::TopLeft;
  if (s == "top") return HotspotRule::Top;
  if (s == "bottomleft") return HotspotRule::BottomLeft;
  if (s == "center") return HotspotRule::Center;
  return std::unexpected("unknown variant `" + s + "`, " + expected);
}

// Accepts an array of key, url and rule in that order, or an object with those members. An array
// must have exactly three elements, while extra members of an object are ignored. The three
// pointers refer into value, so it must outlive them; the strings are copied at the end.
std::expected<TryonRequest, std::string> parse_tryon_request(const nlohmann::json& value) {
  const nlohmann::json* key = nullptr;
  const nlohmann::json* url = nullptr;
  const nlohmann::json* rule = nullptr;
  if (value.is_array()) {
    if (value.size() != 3)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct TryonRequest with 3 elements");
    key = &value[0];
    url = &value[1];
    rule = &value[2];
  } else if (value.is_object()) {
    for (const char* name : {"key", "url", "rule"}) {
      auto it = value.find(name);
      if (it == value.end()) return std::unexpected(std::string("missing field `") + name + "`");
      (name[0] == 'k' ? key : name[0] == 'u' ? url : rule) = &*it;
    }
  } else {
    return std::unexpected("invalid type: " + std::string(value.type_name()) +
                           ", expected struct TryonRequest");
  }
  if (!key->is_string()) return std::unexpected("invalid type for `key`, expected a string");
  if (!url->is_string()) return std::unexpected("invalid type for `url`, expected a string");
  auto r = parse_hotspot_rule(*rule);
  if (!r) return std::unexpected(r.error());
  return TryonRequest{key->get<std::string>(), url->get<std::string>(), *r};
}

Record tryon_frames_record(const TryonFrames& item) {
  Record r = Record::object();
  r["key"] = item.key;
  r["frames"] = item.frames;
  r["delay"] = item.delay;
  r["hot"] = Record::array({record_f32(item.hot[0]), record_f32(item.hot[1])});
  return r;
}

namespace {

// A JSON string; frames are data URLs, which need no escaping, so they are copied as they are.
void append_json_text(std::string& out, const std::string& text) {
  // Quotes, backslashes, control bytes, DEL and non-ASCII bytes send the text through json_quote
  // instead; this matters for keys, which can hold any text.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json_quote(text);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

// Writes the same members as tryon_frames_record, so a change to the fields has to be made in both
// places.
std::string tryon_frames_json(const std::vector<TryonFrames>& items) {
  // Written by hand: the answer is mostly long base64 texts, which the generic writer would
  // escape character by character.
  std::size_t size = 2;
  for (const auto& item : items) {
    // The 64 is an allowance for member names, punctuation and numbers, and the 3 below covers two
    // quotes and a comma per frame. An estimate that is too low only costs a reallocation.
    size += item.key.size() + 64;
    for (const auto& f : item.frames) size += f.size() + 3;
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (i) out += ',';
    out += "{\"key\":";
    append_json_text(out, item.key);
    out += ",\"frames\":[";
    for (std::size_t k = 0; k < item.frames.size(); ++k) {
      if (k) out += ',';
      append_json_text(out, item.frames[k]);
    }
    out += "],\"delay\":" + std::to_string(item.delay) + ",\"hot\":[";
    out += dump_compact(json_f32(item.hot[0])) + "," + dump_compact(json_f32(item.hot[1])) + "]}";
  }
  out += ']';
  return out;
}

// Picks three "#rrggbb" colours from the first frame: the most colourful pixel, one 15 percent
// down that same order, and one 10 percent down from the brightest. Pixels with alpha 200 or less
// are left out, and an image with no others is an error.
std::expected<std::array<std::string, 3>, AppError> build_try_on_palette(
    std::span<const std::uint8_t> bytes) {
  auto decoded = decode_image_frames(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  const Frame& f = decoded->frames.front();
  struct Kept {
    std::uint8_t r, g, b;
    std::size_t at;  // pixel order, the tie-break of the sort
    // The spread between the strongest and weakest channel: 0 for a grey, 255 for pure red.
    int chroma() const { return std::max({r, g, b}) - std::min({r, g, b}); }
    int brightness() const { return r + g + b; }
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4)
    if (f.pixels[i + 3] > 200)
      kept.push_back({f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], kept.size()});
  if (kept.empty()) return std::unexpected(AppError::other("no opaque pixels"));
  const std::size_t n = kept.size();
  // Stable by chroma (std::sort with the pixel order as tie-break: libstdc++ 12's stable_sort
  // calls a function of its own it marks deprecated).
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.chroma() != b.chroma() ? a.chroma() > b.chroma() : a.at < b.at;
  });
  auto text = [](const Kept& k) {
    static const char* hex = "0123456789abcdef";
    std::string s = "#";
    for (std::uint8_t v : {k.r, k.g, k.b}) {
      // High half of the byte first, then the low half: 26 is 0x1A and gives "1a".
      s += hex[v >> 4];
      s += hex[v & 15];
    }
    return s;
  };
  // Both texts are taken now, because the second sort below reorders the same list.
  const std::string first = text(kept[0]);
  // With 200 pixels this is index 30. The index is below n for any non-empty list; a single pixel
  // gives index 0, and then the three colours are the same.
  const std::string second = text(kept[n * 15 / 100]);
  // Stable by brightness over the chroma order above, written out as its full order.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.brightness() != b.brightness()) return a.brightness() > b.brightness();
    return a.chroma() != b.chroma() ? a.chroma() > b.chroma() : a.at < b.at;
  });
  // With 200 pixels this is index 20, so the very brightest pixels, such as small highlights, do
  // not decide the colour.
  return std::array<std::string, 3>{first, second, text(kept[n / 10])};
}

}  // namespace ql
