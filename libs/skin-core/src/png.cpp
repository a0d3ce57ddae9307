#include "skin/png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "png_whole.h"

namespace skin {

namespace {

// libpng reports errors by longjmp; everything that must survive one lives here, outside
// the frame that calls setjmp.
struct PngContext {
  std::string error;
  std::vector<std::uint8_t>* out = nullptr;
  std::span<const std::uint8_t> in;
  std::size_t read_pos = 0;
  std::uint64_t allocated = 0;
  std::uint64_t max_memory = 0;
  std::vector<png_bytep> rows;
};

void on_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  ctx->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + length);
}

void on_flush(png_structp) {}

void on_read(png_structp png, png_bytep data, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (length > ctx->in.size() - ctx->read_pos) png_error(png, "unexpected end of data");
  std::memcpy(data, ctx->in.data() + ctx->read_pos, length);
  ctx->read_pos += length;
}

// Allocations carry their size in front so that the total can be kept exactly.
png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
  if (size > ctx->max_memory || ctx->allocated + size > ctx->max_memory) return nullptr;
  auto* block = static_cast<std::uint64_t*>(std::malloc(size + sizeof(std::uint64_t) * 2));
  if (!block) return nullptr;
  block[0] = size;
  ctx->allocated += size;
  return block + 2;
}

void on_free(png_structp png, png_voidp ptr) {
  if (!ptr) return;
  auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
  auto* block = static_cast<std::uint64_t*>(ptr) - 2;
  ctx->allocated -= block[0];
  std::free(block);
}

bool write_png(PngContext& ctx, const Frame& frame) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (!png) {
    ctx.error = "cannot create the encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (ctx.error.empty()) ctx.error = "cannot create the encoder";
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &ctx, on_write, on_flush);
  // Fast deflate (zlib level 1, runs only) over rows whose filter is chosen row by row between
  // None and Paeth. On cursor art (flat colour and transparency) the chosen rows are mostly
  // runs of zeros, so run-length matching is both faster and smaller than the usual match
  // search, and the other filters only made the output larger; on noise it spends no time
  // looking for matches.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_PAETH);
  png_set_compression_buffer_size(png, 1u << 16);
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(frame.pixels.data() + y * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool read_png(PngContext& ctx, Frame& frame, std::uint32_t max_side) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning,
                                             &ctx, on_malloc, on_free);
  if (!png) {
    ctx.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (ctx.error.empty()) ctx.error = "out of memory";
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &ctx, on_read);
  png_set_user_limits(png, max_side, max_side);
  png_set_chunk_malloc_max(png, ctx.max_memory);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) {
    png_error(png, "unexpected pixel layout");
  }
  // The decoded image counts against the same memory budget as the decoder itself.
  const std::uint64_t bytes = static_cast<std::uint64_t>(w) * h * 4;
  if (bytes > ctx.max_memory || ctx.allocated + bytes > ctx.max_memory) {
    png_error(png, "image needs more memory than allowed");
  }
  frame.width = w;
  frame.height = h;
  frame.pixels.resize(bytes);
  ctx.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    ctx.rows[y] = frame.pixels.data() + static_cast<std::size_t>(y) * w * 4;
  png_read_image(png, ctx.rows.data());
  // Every row is in; what follows (text chunks, the end chunk) may be missing or damaged,
  // as browsers and other decoders accept.
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

ImportResult<std::vector<std::uint8_t>> encode_png(const Frame& frame) {
  if (frame.width == 0 || frame.height == 0 ||
      frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height * 4) {
    return std::unexpected(ImportFailure::Message("image: frame size does not match its pixels"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(frame.width) * frame.height + 1024);
  PngContext ctx;
  ctx.out = &out;
  if (!write_png(ctx, frame)) return std::unexpected(ImportFailure::Message("image: " + ctx.error));
  return out;
}

namespace detail {

ImportResult<Frame> decode_png_rows(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                    std::uint64_t max_memory) {
  PngContext ctx;
  ctx.in = bytes;
  ctx.max_memory = max_memory;
  Frame frame;
  if (!read_png(ctx, frame, max_side)) {
    return std::unexpected(ImportFailure::Message("image: " + ctx.error));
  }
  return frame;
}

}  // namespace detail

ImportResult<Frame> decode_image_limited(std::span<const std::uint8_t> bytes,
                                         std::uint32_t max_side, std::uint64_t max_memory) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return std::unexpected(ImportFailure::Message("image: not a PNG file"));
  }
  if (auto frame = detail::decode_png_whole(bytes, max_side, max_memory)) return std::move(*frame);
  return detail::decode_png_rows(bytes, max_side, max_memory);
}

}  // namespace skin
