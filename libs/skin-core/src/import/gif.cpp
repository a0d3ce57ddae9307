// GIF reading: giflib parses the stream and decompresses each frame's indices; the
// composition on the logical screen (placement, transparency, disposal) is done here.
//
// A first reading skips every frame's compressed data and plans the work: which frames are
// handed out, and which earlier ones those build on. The second reading decompresses only
// those, once each, so a long animation costs what its kept frames need.
#include "skin/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "import/codecs.h"
#include "import/formats.h"
#include "import/resample.h"
#include "skin/resize.h"

namespace skin::codec {
namespace {

struct Source {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

int read_source(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  const std::size_t want = n < 0 ? 0 : static_cast<std::size_t>(n);
  const std::size_t got = std::min(want, src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, got);
  src->pos += got;
  return static_cast<int>(got);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string(text) : "GIF error " + std::to_string(code);
}

std::string size_limit_text(std::uint32_t w, std::uint32_t h, const Limits& limits) {
  return "the image is " + std::to_string(w) + " x " + std::to_string(h) +
         ", larger than the limit of " + std::to_string(limits.max_width) + " x " +
         std::to_string(limits.max_height);
}

// Rows of an interlaced image in the order the stream stores them.
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
  std::vector<std::uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
  constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// One walk over the records of a stream, image by image.
class Walker {
 public:
  explicit Walker(std::span<const std::uint8_t> data) : source_{data} {}

  std::expected<GifFileType*, std::string> open() {
    int err = 0;
    gif_.reset(DGifOpen(&source_, read_source, &err));
    if (!gif_) return std::unexpected(gif_error(err));
    return gif_.get();
  }

  // Reads up to the next image descriptor, keeping the control block that precedes it.
  // Answers false at the end of the stream; `images` is the number of images read so far.
  std::expected<bool, std::string> next_image(std::size_t images, GraphicsControlBlock& gcb) {
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_.get(), &record) == GIF_ERROR) {
        // Many files end without the trailer; the frames read so far stand.
        if (images > 0 && gif_->Error == D_GIF_ERR_READ_FAILED) return false;
        return std::unexpected(gif_error(gif_->Error));
      }
      if (record == TERMINATE_RECORD_TYPE) return false;
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif_.get(), &code, &ext) == GIF_ERROR) {
          return std::unexpected(gif_error(gif_->Error));
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
          DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        }
        while (ext) {
          if (DGifGetExtensionNext(gif_.get(), &ext) == GIF_ERROR) {
            return std::unexpected(gif_error(gif_->Error));
          }
        }
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
      return true;
    }
  }

  // Passes over the current image's compressed data without decompressing it.
  std::expected<void, std::string> skip_image() {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif_.get(), &code_size, &block) == GIF_ERROR) {
      return std::unexpected(gif_error(gif_->Error));
    }
    while (block) {
      if (DGifGetCodeNext(gif_.get(), &block) == GIF_ERROR) {
        return std::unexpected(gif_error(gif_->Error));
      }
    }
    return {};
  }

  GifFileType* gif() { return gif_.get(); }

 private:
  Source source_;
  GifPtr gif_;
};

struct Placed {
  std::int64_t left = 0, top = 0;
  std::uint32_t width = 0, height = 0;
};

}  // namespace

std::expected<GifPlan, std::string> plan_gif(std::span<const std::uint8_t> data,
                                             const Limits& limits, std::size_t max_frames,
                                             const GifPicker& pick) {
  Walker walker(data);
  auto gif = walker.open();
  if (!gif) return std::unexpected(gif.error());
  const auto logical_w = static_cast<std::uint32_t>(std::max((*gif)->SWidth, 0));
  const auto logical_h = static_cast<std::uint32_t>(std::max((*gif)->SHeight, 0));
  if (logical_w > limits.max_width || logical_h > limits.max_height) {
    return std::unexpected(size_limit_text(logical_w, logical_h, limits));
  }

  GifPlan plan;
  plan.screen = Size{logical_w, logical_h};
  std::vector<Placed> placed;
  std::vector<int> disposal;
  std::vector<bool> transparent;
  GraphicsControlBlock gcb{};
  while (placed.size() < max_frames) {
    auto more = walker.next_image(placed.size(), gcb);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const GifImageDesc& desc = (*gif)->Image;
    const auto fw = static_cast<std::uint32_t>(std::max(desc.Width, 0));
    const auto fh = static_cast<std::uint32_t>(std::max(desc.Height, 0));
    // A frame may not need more work than the largest screen allows; its width alone does
    // not count, as only its part on the screen is drawn.
    if (std::uint64_t{fw} * fh > std::uint64_t{limits.max_width} * limits.max_height) {
      return std::unexpected(size_limit_text(fw, fh, limits));
    }
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : (*gif)->SColorMap;
    if (!map || !map->Colors) return std::unexpected(std::string("a frame has no colour table"));
    if (auto skipped = walker.skip_image(); !skipped) return std::unexpected(skipped.error());
    const Placed p{desc.Left, desc.Top, fw, fh};
    // As browsers do, the screen grows to hold frames that reach past it, up to the limits.
    plan.screen.width = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(p.left + fw, plan.screen.width, limits.max_width));
    plan.screen.height = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(p.top + fh, plan.screen.height, limits.max_height));
    placed.push_back(p);
    disposal.push_back(gcb.DisposalMode);
    transparent.push_back(gcb.TransparentColor != NO_TRANSPARENT_COLOR);
    plan.delays_cs.push_back(static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0)));
  }
  const std::size_t n = placed.size();
  if (n == 0) return plan;
  if (plan.screen.width == 0 || plan.screen.height == 0) {
    return std::unexpected(std::string("the logical screen is empty"));
  }
  // The canvas, the saved rectangle for "restore to previous" and the frame handed out.
  if (std::size_t{plan.screen.width} * plan.screen.height * 4 * 3 > limits.max_bytes) {
    return std::unexpected(size_limit_text(plan.screen.width, plan.screen.height, limits));
  }

  plan.picked = pick ? pick(n) : std::vector<std::size_t>{};
  std::vector<bool> picked(n, false);
  for (std::size_t i : plan.picked) {
    if (i < n) picked[i] = true;
  }
  // Backwards: a frame is decoded when it is handed out or stays on the screen under a frame
  // that needs the screen; the screen before a frame is needed unless nothing later reads
  // it. An opaque frame over the whole screen, or a clear of the whole screen, ends the need.
  const std::uint64_t screen_px = std::uint64_t{plan.screen.width} * plan.screen.height;
  plan.steps.assign(n, GifPlan::Step{});
  bool screen_needed = false;  // the screen after frame i is read later
  for (std::size_t k = n; k-- > 0;) {
    const Placed& p = placed[k];
    const bool full = p.left <= 0 && p.top <= 0 && p.left + p.width >= plan.screen.width &&
                      p.top + p.height >= plan.screen.height;
    const bool previous = disposal[k] == DISPOSE_PREVIOUS;
    const bool background = disposal[k] == DISPOSE_BACKGROUND;
    GifPlan::Step& step = plan.steps[k];
    step.decode = picked[k] || (screen_needed && !previous && !background);
    step.clear = screen_needed && background;
    const bool before_needed = (step.decode && !(full && !transparent[k])) ||
                               (screen_needed && (previous || (background && !full)));
    screen_needed = before_needed;
    if (step.decode) plan.work += std::uint64_t{p.width} * p.height;
    if (picked[k]) plan.work += screen_px;
  }
  return plan;
}

std::expected<void, std::string> compose_gif(std::span<const std::uint8_t> data,
                                             const GifPlan& plan, const GifSink& sink,
                                             const std::function<bool()>& stop) {
  const std::size_t n = plan.steps.size();
  if (n == 0) return {};
  Walker walker(data);
  auto gif = walker.open();
  if (!gif) return std::unexpected(gif.error());

  const std::uint32_t sw = plan.screen.width;
  const std::uint32_t sh = plan.screen.height;
  Frame screen;
  screen.width = sw;
  screen.height = sh;
  screen.pixels.assign(std::size_t{sw} * sh * 4, 0);
  std::vector<std::uint8_t>& canvas = screen.pixels;
  std::vector<std::uint8_t> previous;
  std::vector<GifPixelType> line;
  std::size_t next_pick = 0;
  GraphicsControlBlock gcb{};

  for (std::size_t i = 0; i < n; ++i) {
    if (stop && stop()) return std::unexpected(std::string("stopped"));
    auto more = walker.next_image(i, gcb);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(std::string("the frame count changed between reads"));
    const GifImageDesc& desc = (*gif)->Image;
    const auto fw = static_cast<std::uint32_t>(std::max(desc.Width, 0));
    const auto fh = static_cast<std::uint32_t>(std::max(desc.Height, 0));
    const auto left = static_cast<std::int64_t>(desc.Left);
    const auto top = static_cast<std::int64_t>(desc.Top);
    // The part of the screen this frame covers.
    const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, sw);
    const std::int64_t x1 = std::clamp<std::int64_t>(left + fw, 0, sw);
    const std::int64_t y0 = std::clamp<std::int64_t>(top, 0, sh);
    const std::int64_t y1 = std::clamp<std::int64_t>(top + fh, 0, sh);
    const std::size_t rect_row = static_cast<std::size_t>(x1 - x0) * 4;
    const GifPlan::Step& step = plan.steps[i];

    if (!step.decode) {
      if (auto skipped = walker.skip_image(); !skipped) return std::unexpected(skipped.error());
      if (step.clear) {
        for (std::int64_t y = y0; y < y1; ++y) {
          std::fill_n(canvas.data() + (static_cast<std::size_t>(y) * sw + x0) * 4, rect_row,
                      std::uint8_t{0});
        }
      }
      continue;
    }

    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : (*gif)->SColorMap;
    if (!map || !map->Colors) return std::unexpected(std::string("a frame has no colour table"));
    // Every index as the four bytes it writes; outside the table black, as the table's padding.
    std::array<std::uint8_t, 256 * 4> colours{};
    for (int c = 0; c < 256; ++c) {
      std::uint8_t* px = colours.data() + c * 4;
      if (c < map->ColorCount) {
        px[0] = map->Colors[c].Red;
        px[1] = map->Colors[c].Green;
        px[2] = map->Colors[c].Blue;
      }
      px[3] = 255;
    }
    const int transparent = gcb.TransparentColor;

    // "Restore to previous" needs only what the frame covers, not the whole screen.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      previous.resize(rect_row * static_cast<std::size_t>(y1 - y0));
      for (std::int64_t y = y0; y < y1; ++y) {
        std::copy_n(canvas.data() + (static_cast<std::size_t>(y) * sw + x0) * 4, rect_row,
                    previous.data() + static_cast<std::size_t>(y - y0) * rect_row);
      }
    }

    line.resize(std::max<std::uint32_t>(fw, 1));
    const auto from = static_cast<std::size_t>(x0 - left);  // first column on the screen
    const auto count = static_cast<std::size_t>(x1 - x0);
    for (std::uint32_t row : row_order(fh, desc.Interlace)) {
      if (DGifGetLine((*gif), line.data(), static_cast<int>(fw)) == GIF_ERROR) {
        return std::unexpected(gif_error((*gif)->Error));
      }
      const std::int64_t y = top + row;
      if (y < 0 || y >= sh || count == 0) continue;
      std::uint8_t* dst = canvas.data() + (static_cast<std::size_t>(y) * sw + x0) * 4;
      const GifPixelType* src = line.data() + from;
      for (std::size_t col = 0; col < count; ++col) {
        const int index = src[col];
        if (index == transparent) continue;
        std::memcpy(dst + col * 4, colours.data() + index * 4, 4);
      }
    }

    if (next_pick < plan.picked.size() && plan.picked[next_pick] == i) {
      if (sink) sink(i, screen);
      ++next_pick;
    }

    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (std::int64_t y = y0; y < y1; ++y) {
        std::fill_n(canvas.data() + (static_cast<std::size_t>(y) * sw + x0) * 4, rect_row,
                    std::uint8_t{0});
      }
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      for (std::int64_t y = y0; y < y1; ++y) {
        std::copy_n(previous.data() + static_cast<std::size_t>(y - y0) * rect_row, rect_row,
                    canvas.data() + (static_cast<std::size_t>(y) * sw + x0) * 4);
      }
    }
  }
  return {};
}

}  // namespace skin::codec

namespace skin {

ImportResult<DecodedCursor> decode_gif_file(std::span<const std::uint8_t> data,
                                            DecodeBudget& budget) {
  constexpr std::size_t kMaxGifFrames = 600;
  constexpr codec::Limits kLimits{2048, 2048, 134'217'728};
  // Only the frames kept by the cut to 24 are handed out, and only the frames they build on
  // are decoded.
  auto plan = codec::plan_gif(data, kLimits, kMaxGifFrames, resample_indices);
  if (!plan) return std::unexpected(ImportFailure::Message("image: " + plan.error()));
  if (plan->delays_cs.empty()) return std::unexpected(ImportFailure::Message("GIF has no frames"));
  const std::uint32_t side = std::max(plan->screen.width, plan->screen.height);
  const std::uint64_t kept_side = std::min<std::uint32_t>(side, 256);
  // Frames are capped at 256 a side: what they hold is known before any is decoded.
  const std::uint64_t kept_bytes = plan->picked.size() * kept_side * kept_side * 4;
  // Every frame handed out from a screen above 256 a side is shrunk, whatever little of the
  // screen its frames cover: a few bytes of frames can grow the screen to 2048 x 2048.
  const std::uint64_t shrink_work = side > kMaxSide
                                        ? plan->picked.size() * std::uint64_t{plan->screen.width} *
                                              plan->screen.height * kResampleWork
                                        : 0;
  if (!budget.spend(plan->work + shrink_work, kept_bytes)) {
    return std::unexpected(budget.refusal());
  }

  std::vector<Frame> frames;
  frames.reserve(plan->picked.size());
  auto read = codec::compose_gif(
      data, *plan,
      [&](std::size_t, const Frame& screen) { frames.push_back(limit_frame_256(screen)); },
      [&] { return budget.should_stop(); });
  if (!read) {
    if (budget.stopped) return std::unexpected(DecodeBudget::stopped_failure());
    return std::unexpected(ImportFailure::Message("image: " + read.error()));
  }
  std::vector<std::uint32_t> durations;
  durations.reserve(plan->delays_cs.size());
  for (std::uint32_t cs : plan->delays_cs) {
    // The delay is in hundredths of a second; below 20 ms plays at 100 ms.
    const std::uint32_t ms = cs * 10;
    durations.push_back(ms < 20 ? 100 : ms);
  }
  DecodedCursor out;
  out.frames = std::move(frames);
  out.frame_ms = resampled_frame_ms(durations, plan->picked.size());
  return out;
}

}  // namespace skin

namespace skin {

std::expected<std::vector<std::uint32_t>, std::string> compose_gif_frames(
    std::span<const std::uint8_t> data, const GifLimits& limits, std::size_t max_frames,
    const std::function<std::vector<std::size_t>(std::size_t)>& pick,
    const std::function<void(GifScreenFrame)>& sink) {
  const codec::Limits l{limits.max_width, limits.max_height, limits.max_bytes};
  auto plan = codec::plan_gif(data, l, max_frames, pick);
  if (!plan) return std::unexpected(plan.error());
  auto read = codec::compose_gif(data, *plan, [&](std::size_t i, const Frame& screen) {
    if (sink) sink(GifScreenFrame{screen, plan->delays_cs[i]});
  });
  if (!read) return std::unexpected(read.error());
  return std::move(plan->delays_cs);
}

}  // namespace skin
