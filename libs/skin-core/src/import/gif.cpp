// GIF reading: giflib parses the stream and decompresses each frame's indices; the
// composition on the logical screen (placement, transparency, disposal) is done here.
#include "skin/gif.h"

#include <gif_lib.h>

#include <algorithm>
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

// One pass over the frames. Without a sink the frames are counted and `extent` grows to
// hold every one of them; with one they are composed on a screen of the given extent.
std::expected<std::size_t, std::string> gif_pass(std::span<const std::uint8_t> data,
                                                 const Limits& limits, std::size_t max_frames,
                                                 const GifSink& sink, Size& extent) {
  Source source{data};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, read_source, &err));
  if (!gif) return std::unexpected(gif_error(err));

  const auto logical_w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto logical_h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (logical_w > limits.max_width || logical_h > limits.max_height) {
    return std::unexpected(size_limit_text(logical_w, logical_h, limits));
  }
  if (!sink) extent = Size{logical_w, logical_h};
  const std::uint32_t screen_w = sink ? extent.width : logical_w;
  const std::uint32_t screen_h = sink ? extent.height : logical_h;
  const std::size_t screen_bytes = std::size_t{screen_w} * screen_h * 4;

  Frame screen;
  screen.width = screen_w;
  screen.height = screen_h;
  screen.pixels.assign(sink ? screen_bytes : 0, 0);
  std::vector<std::uint8_t>& canvas = screen.pixels;
  std::vector<std::uint8_t> previous;
  std::vector<GifPixelType> line;
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::size_t frames = 0;

  while (frames < max_frames) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      // Many files end without the trailer; the frames read so far stand.
      if (frames > 0 && gif->Error == D_GIF_ERR_READ_FAILED) break;
      return std::unexpected(gif_error(gif->Error));
    }
    if (record == TERMINATE_RECORD_TYPE) break;

    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      }
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const auto fw = static_cast<std::uint32_t>(std::max(desc.Width, 0));
    const auto fh = static_cast<std::uint32_t>(std::max(desc.Height, 0));
    // A frame may not need more work than the largest screen allows; its width alone does
    // not count, as only its part on the screen is drawn.
    if (std::uint64_t{fw} * fh > std::uint64_t{limits.max_width} * limits.max_height) {
      return std::unexpected(size_limit_text(fw, fh, limits));
    }
    const auto left = static_cast<std::int64_t>(desc.Left);
    const auto top = static_cast<std::int64_t>(desc.Top);
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return std::unexpected(std::string("a frame has no colour table"));

    if (!sink) {
      // Counting only: the compressed data is skipped, not decoded.
      int code_size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      while (block) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
      // As browsers do, the screen grows to hold frames that reach past it, up to the limits.
      extent.width = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(left + fw, extent.width, limits.max_width));
      extent.height = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(top + fh, extent.height, limits.max_height));
      ++frames;
      continue;
    }

    // The part of the screen this frame covers.
    const std::uint32_t sw = screen_w;
    const std::uint32_t sh = screen_h;
    const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, sw);
    const std::int64_t x1 = std::clamp<std::int64_t>(left + fw, 0, sw);
    const std::int64_t y0 = std::clamp<std::int64_t>(top, 0, sh);
    const std::int64_t y1 = std::clamp<std::int64_t>(top + fh, 0, sh);
    const std::size_t rect_row = static_cast<std::size_t>(x1 - x0) * 4;
    // "Restore to previous" needs only what the frame covers, not the whole screen.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      previous.resize(rect_row * static_cast<std::size_t>(y1 - y0));
      for (std::int64_t y = y0; y < y1; ++y) {
        std::copy_n(canvas.data() + (static_cast<std::size_t>(y) * sw + x0) * 4, rect_row,
                    previous.data() + static_cast<std::size_t>(y - y0) * rect_row);
      }
    }

    line.resize(std::max<std::uint32_t>(fw, 1));
    for (std::uint32_t row : row_order(fh, desc.Interlace)) {
      if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      const std::int64_t y = top + row;
      if (y < 0 || y >= sh) continue;
      for (std::uint32_t col = 0; col < fw; ++col) {
        const std::int64_t x = left + col;
        if (x < 0 || x >= sw) continue;
        const int index = line[col];
        if (index == gcb.TransparentColor) continue;
        std::uint8_t* px = canvas.data() + (static_cast<std::size_t>(y) * sw + x) * 4;
        if (index < map->ColorCount) {
          const GifColorType& c = map->Colors[index];
          px[0] = c.Red;
          px[1] = c.Green;
          px[2] = c.Blue;
        } else {
          px[0] = px[1] = px[2] = 0;  // outside the table: black, as the table's padding
        }
        px[3] = 255;
      }
    }

    sink(screen, static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0)));
    ++frames;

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
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  return frames;
}

}  // namespace

std::expected<std::size_t, std::string> compose_gif(std::span<const std::uint8_t> data,
                                                    const Limits& limits, std::size_t max_frames,
                                                    const GifSink& sink) {
  Size extent;
  auto counted = gif_pass(data, limits, max_frames, nullptr, extent);
  if (!counted || !sink) return counted;
  if (extent.width == 0 || extent.height == 0) {
    return std::unexpected(std::string("the logical screen is empty"));
  }
  // The canvas, the saved rectangle for "restore to previous" and the frame handed out.
  if (std::size_t{extent.width} * extent.height * 4 * 3 > limits.max_bytes) {
    return std::unexpected(size_limit_text(extent.width, extent.height, limits));
  }
  return gif_pass(data, limits, max_frames, sink, extent);
}

std::expected<std::size_t, std::string> decode_gif(std::span<const std::uint8_t> data,
                                                   const Limits& limits, std::size_t max_frames,
                                                   const std::function<void(GifFrame)>& sink) {
  if (!sink) return compose_gif(data, limits, max_frames, nullptr);
  return compose_gif(data, limits, max_frames, [&](const Frame& screen, std::uint32_t delay) {
    sink(GifFrame{screen, delay});
  });
}

}  // namespace skin::codec

namespace skin {

ImportResult<DecodedCursor> decode_gif_file(std::span<const std::uint8_t> data) {
  constexpr std::size_t kMaxGifFrames = 600;
  constexpr codec::Limits kLimits{2048, 2048, 134'217'728};
  // A first pass counts the frames, so that only those kept by the cut to 24 are stored;
  // every frame is still composed, as later frames build on earlier ones.
  auto counted = codec::compose_gif(data, kLimits, kMaxGifFrames, nullptr);
  if (!counted) return std::unexpected(ImportFailure::Message("image: " + counted.error()));
  const auto picked = resample_indices(*counted);

  std::vector<Frame> frames;
  std::vector<std::uint32_t> durations;
  std::size_t next_pick = 0;
  auto read = codec::compose_gif(
      data, kLimits, kMaxGifFrames, [&](const Frame& screen, std::uint32_t delay_cs) {
        // The delay is in hundredths of a second; below 20 ms plays at 100 ms.
        const std::uint32_t ms = delay_cs * 10;
        if (next_pick < picked.size() && picked[next_pick] == durations.size()) {
          frames.push_back(limit_frame_256(screen));
          ++next_pick;
        }
        durations.push_back(ms < 20 ? 100 : ms);
      });
  if (!read) return std::unexpected(ImportFailure::Message("image: " + read.error()));
  if (durations.empty()) return std::unexpected(ImportFailure::Message("GIF has no frames"));
  if (frames.size() != picked.size()) {
    return std::unexpected(ImportFailure::Message("image: the frame count changed between reads"));
  }
  DecodedCursor out;
  out.frames = std::move(frames);
  out.frame_ms = resampled_frame_ms(durations, picked.size());
  return out;
}

std::expected<std::size_t, std::string> compose_gif_frames(
    std::span<const std::uint8_t> data, const GifLimits& limits, std::size_t max_frames,
    const std::function<void(GifScreenFrame)>& sink) {
  const codec::Limits l{limits.max_width, limits.max_height, limits.max_bytes};
  if (!sink) return codec::decode_gif(data, l, max_frames, nullptr);
  return codec::decode_gif(data, l, max_frames, [&](codec::GifFrame f) {
    sink(GifScreenFrame{std::move(f.frame), f.delay_cs});
  });
}

}  // namespace skin
