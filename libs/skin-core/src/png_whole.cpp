#include "png_whole.h"

#include <emmintrin.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace skin::detail {
namespace {

constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool is_type(const std::uint8_t* p, const char* name) { return std::memcmp(p, name, 4) == 0; }

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color = 0;
  std::uint32_t channels = 0;
};

// What the chunks before the image data say, and the image data itself.
struct Parsed {
  Header header;
  std::array<std::uint8_t, 256 * 3> palette{};
  std::uint32_t palette_size = 0;
  std::array<std::uint8_t, 256> palette_alpha{};
  std::uint32_t palette_alpha_size = 0;
  bool has_trns = false;
  std::array<std::uint16_t, 3> trns_color{};
  std::vector<std::span<const std::uint8_t>> idat;
  std::uint64_t idat_bytes = 0;
  std::uint64_t largest_other = 0;  // libpng keeps a buffer of the largest chunk it has read
};

std::optional<std::uint32_t> channels_of(std::uint8_t color) {
  switch (color) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return std::nullopt;
  }
}

bool read_header(std::span<const std::uint8_t> d, std::uint32_t max_side, Header& h) {
  if (d.size() != 13) return false;
  h.width = be32(d.data());
  h.height = be32(d.data() + 4);
  const std::uint8_t depth = d[8];
  h.color = d[9];
  // Compression, filter method and interlacing: only the plain forms are read here.
  if (depth != 8 || d[10] != 0 || d[11] != 0 || d[12] != 0) return false;
  const auto channels = channels_of(h.color);
  if (!channels) return false;
  h.channels = *channels;
  return h.width != 0 && h.height != 0 && h.width <= max_side && h.height <= max_side &&
         h.width <= kMaxChunkLength && h.height <= kMaxChunkLength;
}

bool read_trns(std::span<const std::uint8_t> d, Parsed& p) {
  if (p.has_trns) return false;
  p.has_trns = true;
  switch (p.header.color) {
    case 0:
      if (d.size() != 2) return false;
      p.trns_color[0] = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
      return p.trns_color[0] <= 255;
    case 2:
      if (d.size() != 6) return false;
      for (int i = 0; i < 3; ++i) {
        p.trns_color[i] = static_cast<std::uint16_t>((d[2 * i] << 8) | d[2 * i + 1]);
        if (p.trns_color[i] > 255) return false;
      }
      return true;
    case 3:
      if (p.palette_size == 0 || d.empty() || d.size() > p.palette_size) return false;
      std::memcpy(p.palette_alpha.data(), d.data(), d.size());
      p.palette_alpha_size = static_cast<std::uint32_t>(d.size());
      return true;
    default:
      return false;
  }
}

// Walks the chunks up to the end of the image data. Chunks after it are never looked at, as
// libpng does not read them either.
bool parse(std::span<const std::uint8_t> bytes, std::uint32_t max_side, std::uint64_t max_memory,
           Parsed& p) {
  std::size_t pos = 8;
  bool have_header = false;
  bool have_palette = false;
  while (true) {
    if (bytes.size() - pos < 8) return !p.idat.empty();
    const std::uint32_t length = be32(bytes.data() + pos);
    const std::uint8_t* type = bytes.data() + pos + 4;
    const bool idat = is_type(type, "IDAT");
    if (!p.idat.empty() && !idat) return true;
    if (length > kMaxChunkLength || length > max_memory) return false;
    for (int i = 0; i < 4; ++i)
      if (!is_letter(type[i])) return false;
    if (bytes.size() - pos - 8 < std::uint64_t{length} + 4) return false;
    const std::span<const std::uint8_t> data = bytes.subspan(pos + 8, length);
    const bool critical = (type[0] & 0x20) == 0;
    const bool used = critical || is_type(type, "tRNS");
    // Checksums of the chunks that are read; libpng only warns about the others.
    if (used && libdeflate_crc32(libdeflate_crc32(0, nullptr, 0), type, 4 + length) !=
                    be32(bytes.data() + pos + 8 + length)) {
      return false;
    }
    if (!have_header) {
      if (!is_type(type, "IHDR") || !read_header(data, max_side, p.header)) return false;
      have_header = true;
    } else if (idat) {
      p.idat.push_back(data);
      p.idat_bytes += length;
    } else if (is_type(type, "PLTE")) {
      const std::uint8_t color = p.header.color;
      if (have_palette || p.has_trns || color == 0 || color == 4) return false;
      if (length == 0 || length % 3 != 0 || length / 3 > 256) return false;
      have_palette = true;
      std::memcpy(p.palette.data(), data.data(), length);
      p.palette_size = length / 3;
    } else if (is_type(type, "tRNS")) {
      if (!read_trns(data, p)) return false;
    } else if (critical) {
      return false;  // IEND before the image data, a second IHDR, an unknown critical chunk
    } else {
      p.largest_other = std::max<std::uint64_t>(p.largest_other, length);
    }
    pos += 12 + std::size_t{length};
  }
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Paeth on four-byte pixels, one pixel at a time in 16-bit lanes.
void paeth_rgba(std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  __m128i c = zero;
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t pb = 0, px = 0;
    std::memcpy(&pb, prev + i, 4);
    std::memcpy(&px, row + i, 4);
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pb)), zero);
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), zero);
    const __m128i pa16 = _mm_sub_epi16(b, c);  // p - a
    const __m128i pb16 = _mm_sub_epi16(a, c);  // p - b
    const __m128i pc16 = _mm_add_epi16(pa16, pb16);
    const __m128i abs_a = _mm_max_epi16(pa16, _mm_sub_epi16(zero, pa16));
    const __m128i abs_b = _mm_max_epi16(pb16, _mm_sub_epi16(zero, pb16));
    const __m128i abs_c = _mm_max_epi16(pc16, _mm_sub_epi16(zero, pc16));
    // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
    const __m128i pick_bc =
        _mm_or_si128(_mm_cmpgt_epi16(abs_a, abs_b), _mm_cmpgt_epi16(abs_a, abs_c));
    const __m128i pick_c = _mm_cmpgt_epi16(abs_b, abs_c);
    const __m128i bc = _mm_or_si128(_mm_and_si128(pick_c, c), _mm_andnot_si128(pick_c, b));
    const __m128i pred = _mm_or_si128(_mm_and_si128(pick_bc, bc), _mm_andnot_si128(pick_bc, a));
    const __m128i out = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xff));
    const std::uint32_t v =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, zero)));
    std::memcpy(row + i, &v, 4);
    a = out;
    c = b;
  }
}

// Undoes one row's filter in place; prev is the row above, already unfiltered (zeros above
// the first row).
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes,
              std::size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + prev[i] / 2);
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      return true;
    case 4:
      if (bpp == 4) {
        paeth_rgba(row, prev, bytes);
        return true;
      }
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default:
      return false;
  }
}

// One unfiltered row of samples to RGBA8, as libpng's expand, gray-to-RGB and filler give it.
bool to_rgba(const Parsed& p, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint32_t w = p.header.width;
  switch (p.header.color) {
    case 2:
      for (std::uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = p.has_trns && in[0] == p.trns_color[0] && in[1] == p.trns_color[1] &&
                         in[2] == p.trns_color[2]
                     ? 0
                     : 255;
      }
      return true;
    case 3:
      for (std::uint32_t x = 0; x < w; ++x, ++in, out += 4) {
        const std::uint8_t i = *in;
        if (i >= p.palette_size) return false;
        std::memcpy(out, p.palette.data() + std::size_t{i} * 3, 3);
        out[3] = i < p.palette_alpha_size ? p.palette_alpha[i] : 255;
      }
      return true;
    case 0:
      for (std::uint32_t x = 0; x < w; ++x, ++in, out += 4) {
        out[0] = out[1] = out[2] = *in;
        out[3] = p.has_trns && *in == p.trns_color[0] ? 0 : 255;
      }
      return true;
    case 4:
      for (std::uint32_t x = 0; x < w; ++x, in += 2, out += 4) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = in[1];
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Frame> decode_png_whole(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                      std::uint64_t max_memory) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::nullopt;
  Parsed p;
  if (!parse(bytes, max_side, max_memory, p)) return std::nullopt;
  if (p.header.color == 3 && p.palette_size == 0) return std::nullopt;
  const Header& h = p.header;
  const std::uint64_t stride = std::uint64_t{h.width} * h.channels;
  const std::uint64_t raw_size = (stride + 1) * h.height;
  const std::uint64_t out_size = std::uint64_t{h.width} * h.height * 4;
  const std::uint64_t joined = p.idat.size() > 1 ? p.idat_bytes : 0;
  // Within the caller's memory budget with room for what libpng would hold beside the image
  // (so that this path never takes a file libpng refuses), and no image data chunk longer
  // than libpng takes one.
  const std::uint64_t libpng_margin = p.largest_other + 2 * (stride + 1) + 65536;
  if (raw_size + out_size + joined + libpng_margin > max_memory) return std::nullopt;
  for (const auto& chunk : p.idat)
    if (chunk.size() > raw_size) return std::nullopt;

  std::vector<std::uint8_t> joined_data;
  std::span<const std::uint8_t> stream = p.idat.front();
  if (p.idat.size() > 1) {
    joined_data.reserve(p.idat_bytes);
    for (const auto& chunk : p.idat)
      joined_data.insert(joined_data.end(), chunk.begin(), chunk.end());
    stream = joined_data;
  }
  // libpng inflates a row at a time, so a back-reference beyond the window the stream
  // declares fails there; only streams whose window covers all the data are read here.
  if (stream.size() < 2) return std::nullopt;
  const std::uint64_t window = std::uint64_t{1} << ((stream[0] >> 4) + 8);
  if ((stream[0] & 0x0f) != 8 || window > 32768 ||
      window < std::min<std::uint64_t>(raw_size, 32768)) {
    return std::nullopt;
  }

  // RGBA rows are inflated straight into the frame's own buffer (a filter byte before each
  // row) and moved into place as they are unfiltered: no second image-sized buffer.
  const bool in_place = h.color == 6;
  Frame frame;
  frame.width = h.width;
  frame.height = h.height;
  std::vector<std::uint8_t> raw;
  std::uint8_t* inflated = nullptr;
  if (in_place) {
    frame.pixels.resize(raw_size);
    inflated = frame.pixels.data();
  } else {
    raw.resize(raw_size);
    frame.pixels.resize(out_size);
    inflated = raw.data();
  }
  std::size_t in_used = 0;
  std::size_t out_used = 0;
  if (libdeflate_zlib_decompress_ex(decompressor(), stream.data(), stream.size(), inflated,
                                    raw_size, &in_used, &out_used) != LIBDEFLATE_SUCCESS ||
      out_used != raw_size) {
    return std::nullopt;
  }

  const std::vector<std::uint8_t> zeros(stride, 0);
  const std::uint8_t* prev = zeros.data();
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t* row = inflated + y * (stride + 1);
    if (!unfilter(row[0], row + 1, prev, stride, h.channels)) return std::nullopt;
    std::uint8_t* out = frame.pixels.data() + std::uint64_t{y} * h.width * 4;
    if (in_place) {
      // The row moves left by y + 1 bytes; the rows above are already in place.
      std::memmove(out, row + 1, stride);
      prev = out;
    } else {
      if (!to_rgba(p, row + 1, out)) return std::nullopt;
      prev = row + 1;
    }
  }
  if (in_place) frame.pixels.resize(out_size);
  return frame;
}

}  // namespace skin::detail
