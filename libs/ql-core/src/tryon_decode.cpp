// The image decoders of the try-on renderer: GIF through the importers' composer, PNG through
// skin-core's libpng reader, JPEG (libjpeg-turbo), WebP (libwebp) and TIFF (libtiff). Each
// checks the image size against its cap before it allocates for the pixels.
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "ql/tryon.h"
#include "skin/gif.h"
#include "skin/png.h"

namespace ql {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<DecodedImage, AppError>;

AppError fail(std::string text) { return AppError::other(std::move(text)); }

std::string too_large_text(std::uint64_t w, std::uint64_t h) {
  return "the image is " + std::to_string(w) + " x " + std::to_string(h) +
         ", larger than the decoder allows";
}

// Zero sides are refused, so a decoder that passes this check has at least one pixel to write. The
// product is formed only after both sides are known to be within max_side.
bool within(std::uint64_t w, std::uint64_t h, const ImageLimits& l) {
  return w > 0 && h > 0 && w <= l.max_side && h <= l.max_side && w * h <= l.max_pixels;
}

// The length is passed in because the TIFF signatures contain a zero byte, where a string length
// would stop short. Input shorter than at + n does not match, so nothing is read past its end.
bool starts_with(Bytes b, const char* magic, std::size_t n, std::size_t at = 0) {
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

DecodedImage single(Frame f) {
  DecodedImage out;
  out.frames.push_back(std::move(f));
  out.delay = 100;
  return out;
}

// The composer calls pick with the number of frames it found, then hands over each chosen frame
// through the second callback. The lambdas fill n, count and out by reference, so these are
// meaningful only after compose_gif_frames has returned successfully.
Result decode_gif(Bytes data, const ImageLimits& l) {
  const skin::GifLimits gl{l.max_gif_side, l.max_gif_side,
                           static_cast<std::size_t>(l.max_gif_pixels) * 4 * 3};
  // Reading one frame past the cap tells a GIF that has too many; the kept frames are chosen
  // by index, and only they and the frames they build on are decoded.
  std::size_t n = 0, count = 0;
  const auto pick = [&](std::size_t frames) {
    n = frames;
    count = std::min(n, kMaxTryonFrames);
    std::vector<std::size_t> kept;
    // An empty choice means that no frame is decoded for a GIF over the cap; the error itself is
    // returned after the read.
    if (n > l.max_gif_frames) return kept;
    // Spreads the kept frames evenly and always starts at frame 0. With n = 10 and count = 4 the
    // indices are 0, 2, 5 and 7. As count is at most n, no index repeats.
    for (std::size_t j = 0; j < count; ++j) kept.push_back(j * n / count);
    return kept;
  };
  DecodedImage out;
  auto read = skin::compose_gif_frames(
      data, gl, l.max_gif_frames + 1, pick,
      [&](skin::GifScreenFrame f) { out.frames.push_back(std::move(f.frame)); });
  if (!read) return std::unexpected(fail(read.error()));
  if (n > l.max_gif_frames)
    return std::unexpected(
        fail("the GIF has more than " + std::to_string(l.max_gif_frames) + " frames"));
  // This must precede the average below, which would otherwise divide by a count of zero.
  if (n == 0) return std::unexpected(fail("empty gif"));
  if (out.frames.size() != count)
    return std::unexpected(fail("the GIF's frames changed between reads"));
  // The summed delays are shared among the kept frames rather than all frames, so dropping frames
  // does not speed up the animation. Delays of 0 and 10 hundredths become 20 and 100 ms; with two
  // kept frames the result is 60 ms. The average is then raised to at least 30 ms.
  std::uint64_t sum = 0;
  for (std::uint32_t cs : *read) {
    const std::uint64_t ms = std::uint64_t{cs} * 10;
    sum += ms <= 20 ? 20 : ms;
  }
  const std::uint64_t delay = sum / count;
  out.delay = static_cast<std::uint32_t>(std::max<std::uint64_t>(delay, 30));
  return out;
}

Result decode_png(Bytes data, const ImageLimits& l) {
  // The byte cap is four bytes per pixel plus 8 MiB, so it can let through an image somewhat above
  // max_pixels. The check on the decoded size enforces the exact pixel limit.
  auto frame = skin::decode_image_limited(data, l.max_side, l.max_pixels * 4 + (8u << 20));
  if (!frame) return std::unexpected(fail(frame.error().what()));
  if (!within(frame->width, frame->height, l))
    return std::unexpected(fail(too_large_text(frame->width, frame->height)));
  return single(std::move(*frame));
}

// mgr has to stay the first member: libjpeg only knows a pointer to it, and jpeg_fail casts that
// pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the decoder state it describes still exists.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Drops warnings and trace output. Recoverable damage, such as a file that is cut short, therefore
// still yields a picture instead of an error.
void jpeg_quiet(j_common_ptr, int) {}

Result decode_jpeg(Bytes data, const ImageLimits& l) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  err.text[0] = '\0';
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  Frame frame;
  std::string failure;
  // The jump target is set before the first libjpeg call that can fail. Errors from any later call
  // land here, where the decoder is released and the text left by jpeg_fail is returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(fail(err.text));
  }
  jpeg_create_decompress(&cinfo);
  // Limits libjpeg's own whole-image buffers, which progressive files need for their coefficients,
  // to eight bytes per pixel of the cap.
  cinfo.mem->max_memory_to_use = static_cast<long>(l.max_pixels * 8);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The header alone gives the size, so an oversized image is turned away before
  // jpeg_start_decompress allocates for it.
  if (!within(cinfo.image_width, cinfo.image_height, l)) {
    failure = too_large_text(cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(fail(failure));
  }
  // A libjpeg-turbo extension: rows arrive as four bytes per pixel with alpha set to opaque, so
  // they can be written straight into the frame without conversion.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  frame.width = cinfo.output_width;
  frame.height = cinfo.output_height;
  frame.pixels.assign(std::size_t{frame.width} * frame.height * 4, 0);
  // Each read advances output_scanline, which both ends the loop and gives the row's offset. At
  // width 10, row 3 starts at byte 3 * 10 * 4 = 120.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = frame.pixels.data() + std::size_t{cinfo.output_scanline} * frame.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return single(std::move(frame));
}

// Takes the first frame only, even from an animation. The animation decoder is used for still
// images too, as it composes the frame onto the full canvas.
Result decode_webp(Bytes data, const ImageLimits& l) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(fail("the WebP header cannot be read"));
  if (!within(static_cast<std::uint64_t>(features.width),
              static_cast<std::uint64_t>(features.height), l))
    return std::unexpected(fail(too_large_text(features.width, features.height)));
  WebPData wd{data.data(), data.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return std::unexpected(fail("libwebp version mismatch"));
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&wd, &opts),
                                                                   WebPAnimDecoderDelete);
  if (!dec) return std::unexpected(fail("the WebP image cannot be decoded"));
  WebPAnimInfo info;
  // The canvas size is checked again because the copy below relies on these figures, not on those
  // from the header.
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) ||
      !within(info.canvas_width, info.canvas_height, l))
    return std::unexpected(fail("the WebP image cannot be decoded"));
  std::uint8_t* buf = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &buf, &timestamp) || !buf)
    return std::unexpected(fail("the WebP frame cannot be decoded"));
  Frame frame;
  frame.width = info.canvas_width;
  frame.height = info.canvas_height;
  // buf belongs to the decoder and is freed with it, so the pixels are copied out before dec goes
  // out of scope.
  frame.pixels.assign(buf, buf + std::size_t{frame.width} * frame.height * 4);
  return single(std::move(frame));
}

// The client handle behind the libtiff callbacks: a read position over the caller's bytes, plus
// the first error reported. It does not own the bytes, and it must outlive the TIFF handle.
struct TiffSource {
  Bytes data;
  std::uint64_t pos = 0;
  std::string error;
};

// Near the end it returns fewer bytes than asked, and 0 once pos is at or past the end, which
// libtiff treats as a failed read.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  if (n <= 0 || s->pos >= s->data.size()) return 0;
  const auto got = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, got);
  s->pos += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
// Offsets are unsigned, so a sum that wraps around is refused. A position beyond the end is
// accepted, and tiff_read then returns nothing there.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
  const std::uint64_t to = base + off;
  if (to < base) return static_cast<toff_t>(-1);
  s->pos = to;
  return to;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  // Keeps the first message, as later ones are often just consequences of it. Returning 1 tells
  // libtiff the error is handled, so it does not go on to the global handler.
  if (s->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->error = module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result decode_tiff(Bytes data, const ImageLimits& l) {
  // Declaration order matters: tif is destroyed before opts and src, and TIFFClose may still call
  // back into src.
  TiffSource src{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                    TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_on_warning, &src);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(l.max_pixels * 4));
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("image", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                        tiff_size, tiff_map, tiff_unmap, opts.get()),
      TIFFClose);
  auto error = [&](const char* fallback) {
    return std::unexpected(fail(src.error.empty() ? std::string(fallback) : src.error));
  };
  if (!tif) return error("the TIFF image cannot be opened");
  // A missing tag leaves its zero in place, which within then refuses.
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  if (!within(w, h, l)) return std::unexpected(fail(too_large_text(w, h)));
  std::vector<std::uint32_t> raster(std::size_t{w} * h);
  // Top-left orientation puts the first row at the top, as Frame rows are laid out elsewhere here.
  // The final 0 asks libtiff to carry on after a damaged strip or tile.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    return error("the TIFF image cannot be decoded");
  Frame frame;
  frame.width = w;
  frame.height = h;
  frame.pixels.resize(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t v = raster[i];
    std::uint8_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
    const std::uint8_t a = TIFFGetA(v);
    // The RGBA interface hands out associated (premultiplied) colour.
    if (a != 0 && a != 255) {
      // Divides by alpha with rounding: r = 64 at a = 128 gives (16320 + 64) / 128 = 128. The
      // clamp covers colour values above their alpha, which would not fit in a byte.
      r = static_cast<std::uint8_t>(std::min(255u, (r * 255u + a / 2) / a));
      g = static_cast<std::uint8_t>(std::min(255u, (g * 255u + a / 2) / a));
      b = static_cast<std::uint8_t>(std::min(255u, (b * 255u + a / 2) / a));
    }
    std::uint8_t* px = frame.pixels.data() + i * 4;
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = a;
  }
  return single(std::move(frame));
}

}  // namespace

std::expected<DecodedImage, AppError> decode_image_frames(std::span<const std::uint8_t> bytes,
                                                          const ImageLimits& limits) {
  // The format is decided by leading bytes alone. RIFF is a general container, so WebP also needs
  // its own tag at offset 8, after the four-byte length.
  if (starts_with(bytes, "GIF87a", 6) || starts_with(bytes, "GIF89a", 6))
    return decode_gif(bytes, limits);
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes, limits);
  if (starts_with(bytes, "\xff\xd8\xff", 3)) return decode_jpeg(bytes, limits);
  if (starts_with(bytes, "RIFF", 4) && starts_with(bytes, "WEBP", 4, 8))
    return decode_webp(bytes, limits);
  if (starts_with(bytes, "II*\0", 4) || starts_with(bytes, "MM\0*", 4))
    return decode_tiff(bytes, limits);
  return std::unexpected(fail("the image format could not be determined"));
}

}  // namespace ql
