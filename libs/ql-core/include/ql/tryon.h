// Try-on rendering: a downloaded cursor image becomes square PNG frames of a requested size,
// one delay and a hotspot found by a placement rule; and the three colours of a skin.
// Pure computation: no shared state, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "ql/app_error.h"
#include "ql/json.h"
#include "skin/model.h"
#include "skin/tryon_frames.h"

namespace ql {

using skin::Frame;
using skin::TryonFrames;

// Where a hotspot goes when the catalogue gives none.
enum class HotspotRule { TopLeft, Top, BottomLeft, Center };

// "topleft", "top", "bottomleft", "center"; anything else names the four.
std::expected<HotspotRule, std::string> parse_hotspot_rule(const nlohmann::json& value);

// One cursor state to try on: an object {key, url, rule} (other keys ignored) or the array
// [key, url, rule].
struct TryonRequest {
  std::string key;
  std::string url;
  HotspotRule rule = HotspotRule::TopLeft;
};
std::expected<TryonRequest, std::string> parse_tryon_request(const nlohmann::json& value);

// Caps of the image decoders, so that no input can exhaust memory.
struct ImageLimits {
  std::uint32_t max_side = 8192;            // width or height of a still image
  std::uint64_t max_pixels = 16u << 20;     // pixels of a still image (64 MiB of RGBA)
  std::uint32_t max_gif_side = 4096;        // logical screen of a GIF
  std::uint64_t max_gif_pixels = 4u << 20;  // logical screen pixels (16 MiB of RGBA a frame)
  std::size_t max_gif_frames = 1024;        // frames a GIF may have
};

// At most this many frames are rendered per state.
inline constexpr std::size_t kMaxTryonFrames = 16;

struct DecodedImage {
  std::vector<Frame> frames;  // one or more, RGBA8, straight alpha
  std::uint32_t delay = 100;  // ms each frame shows
};

// GIF (every frame composed, at most 16 kept by index, the delay rule), PNG, JPEG, WebP (its
// first frame) and TIFF (its first image). Failures are Other with the decoder's text.
std::expected<DecodedImage, AppError> decode_image_frames(std::span<const std::uint8_t> bytes,
                                                          const ImageLimits& limits = {});

// Alpha above 70.
bool is_opaque_pixel(const Frame& frame, std::uint32_t x, std::uint32_t y);

// Catmull-Rom (B = 0, C = 0.5) cubic convolution on straight RGBA, vertical pass then
// horizontal, the support widened by the reduction ratio when shrinking. Sides at least 1.
// Kept apart from skin-core's resize_rgba on purpose: catalogue images are drawn as the
// platform's own thumbnails are (straight alpha, cubic both ways), while drafts are normalised
// premultiplied with Lanczos-3 when shrinking; one shared resampler would change one of them.
Frame resample_catmull_rom(const Frame& frame, std::uint32_t width, std::uint32_t height);

// The fitted size of a w x h frame in a px square: the larger side becomes px.
std::array<std::uint32_t, 2> fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t px);

// The frame fitted, centred and composed "over" a transparent px x px canvas.
Frame fit_on_canvas(const Frame& frame, std::uint32_t px);

// The hotspot as fractions of the canvas, by the rule; [0, 0] without an opaque pixel.
// Not skin-core's default_hotspot: that one picks a pixel per cursor role on a draft's frame,
// this one follows the catalogue's four placement rules on the fitted try-on canvas.
std::array<float, 2> find_hotspot(const Frame& canvas, HotspotRule rule);

// "data:image/png;base64,..." per frame, in order; the first encoding failure fails all.
std::expected<std::vector<std::string>, AppError> frames_to_data_urls(
    const std::vector<Frame>& frames);

// The whole rendering of one state; px is clamped to 16..256.
std::expected<TryonFrames, AppError> render_try_on_item(const std::string& key,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::uint32_t px, HotspotRule rule);

// {key, frames, delay, hot} in that order; hot in shortest single precision.
Record tryon_frames_record(const TryonFrames& item);
// The JSON array of a list of them.
std::string tryon_frames_json(const std::vector<TryonFrames>& items);

// Three colour texts ("#rrggbb"): highest chroma, chroma at 15 per cent, brightness at 10 per
// cent of the pixels above alpha 200 of the first frame. Other "no opaque pixels" without any.
std::expected<std::array<std::string, 3>, AppError> build_try_on_palette(
    std::span<const std::uint8_t> bytes);

}  // namespace ql
