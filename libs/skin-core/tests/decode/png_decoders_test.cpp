// The whole-buffer PNG decoder against libpng: on every file, decode_image_limited gives what
// libpng alone gives (the same pixels or the same error), and the layouts cursor art uses
// are taken by the whole-buffer path, so the speed is not lost without notice.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../src/png_whole.h"
#include "skin/png.h"

namespace skin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG stores its integers with the most significant byte first, so the shift runs 24, 16, 8, 0: a
// width of 300 is written as 0, 0, 1, 44.
void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes chunk(const char* type, const Bytes& data, bool good_crc = true) {
  Bytes out;
  // The length counts the data alone, while the checksum further down covers the four type bytes
  // and the data but not the length.
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  // Flipping the lowest bit gives a checksum that is sure to differ from the right one, while
  // length, type and data stay as they were.
  put32(out, good_crc ? crc : crc ^ 1);
  return out;
}

// Gives the 13 data bytes of the header only; chunk() has to wrap them. The two zeros before the
// interlace byte are the compression and filter methods, for which PNG defines no other value.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int color, int interlace = 0) {
  Bytes d;
  put32(d, w);
  put32(d, h);
  d.insert(d.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(color), 0, 0,
                     static_cast<std::uint8_t>(interlace)});
  return d;
}

// window_bits ends up in the header of the zlib stream: 15 announces a window of 32768 bytes, 9
// one of 512. The small-window cases differ from the others in this alone.
Bytes zlib_stream(const Bytes& raw, int window_bits = 15) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the settings just made can need, so the single Z_FINISH
  // call below can complete the stream. A smaller buffer could leave it without its last bytes and
  // checksum.
  Bytes out(deflateBound(&z, raw.size()) + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Without the cut, the unused end of the buffer would become zero bytes behind the stream,
  // inside the IDAT chunk.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Picks the neighbour nearest to a + b - c, and on a tie prefers a, then b, as PNG prescribes;
// another order would give bytes that decoders restore wrongly. With a = 10, b = 20, c = 15, p is
// 15, the distances are 5, 5 and 0, and c wins.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows of samples, each filtered with filter y % 5 (so every filter is met), as an encoder
// writes them.
Bytes filtered(const std::vector<Bytes>& rows, std::size_t bpp) {
  Bytes out;
  // The row above the first one counts as zeros. Its size comes from the first row, so rows must
  // not be empty.
  Bytes prev(rows.front().size(), 0);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const Bytes& r = rows[y];
    const int f = static_cast<int>(y % 5);
    out.push_back(static_cast<std::uint8_t>(f));
    for (std::size_t i = 0; i < r.size(); ++i) {
      // The neighbours (a to the left, b above, c above and to the left) are taken from the
      // unfiltered samples, because a decoder predicts from bytes it has already restored. bpp is
      // the step back to the same channel of the previous pixel; left of the row counts as 0.
      const int a = i >= bpp ? r[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
      // The cast keeps the difference modulo 256, which the decoder's addition undoes: sample 5
      // with prediction 250 is stored as 11, and 250 + 11 wraps back to 5.
      out.push_back(static_cast<std::uint8_t>(r[i] - pred));
    }
    prev = r;
  }
  return out;
}

// Sample rows of w x h pixels of `channels` bytes, every byte value met.
std::vector<Bytes> sample_rows(std::uint32_t w, std::uint32_t h, std::size_t channels,
                               std::uint8_t modulo = 0) {
  std::vector<Bytes> rows(h, Bytes(w * channels));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::size_t i = 0; i < rows[y].size(); ++i) {
      // The sum is cut to a byte before the modulo is taken. For i = 3, y = 1 it is 111 + 101 + 3
      // = 215, and modulo 40 makes that 15, a valid index into a palette of 40. A modulo of 0
      // leaves the full byte range.
      const auto v = static_cast<std::uint8_t>(i * 37 + y * 101 + (i * y) % 7);
      rows[y][i] = modulo ? static_cast<std::uint8_t>(v % modulo) : v;
    }
  return rows;
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Bytes png_of(const std::vector<Bytes>& chunks) {
  Bytes out = kSignature;
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Twelve bytes: length, type and checksum of four each around no data. Cutting 12 bytes off a file
// in cases() removes exactly this chunk.
const Bytes kEnd = chunk("IEND", {});

// A 13 x 10 image (odd width, every filter) of the given colour type at 8 bits.
Bytes image(int color, std::size_t channels, std::vector<Bytes> before_idat = {},
            std::uint8_t modulo = 0) {
  std::vector<Bytes> chunks = {chunk("IHDR", ihdr(13, 10, 8, color))};
  // PLTE and tRNS have to stand between the header and the image data, so the extra chunks go in
  // here, in the order given.
  chunks.insert(chunks.end(), before_idat.begin(), before_idat.end());
  chunks.push_back(
      chunk("IDAT", zlib_stream(filtered(sample_rows(13, 10, channels, modulo), channels))));
  chunks.push_back(kEnd);
  return png_of(chunks);
}

// Each channel follows its own formula, so swapped channels or a wrong index change the colour.
// The third wraps past 255: entry 39 is 117, 216, 17.
Bytes palette(int entries) {
  Bytes p;
  for (int i = 0; i < entries; ++i)
    p.insert(p.end(), {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7)});
  return p;
}

// The RGBA picture an image() of the colour type shows, written out from its samples.
Bytes expected_rgba(std::size_t channels, std::uint8_t modulo,
                    const std::function<void(const std::uint8_t*, std::uint8_t*)>& pixel) {
  // Uses the same sample_rows() call as image(), so channels and modulo must equal those of the
  // image compared with it. The callback gets the samples of one pixel and has to fill all four
  // bytes of px, which start out uninitialised.
  Bytes out;
  for (const Bytes& row : sample_rows(13, 10, channels, modulo)) {
    for (std::size_t x = 0; x < 13; ++x) {
      std::uint8_t px[4];
      pixel(row.data() + x * channels, px);
      out.insert(out.end(), px, px + 4);
    }
  }
  return out;
}

struct Case {
  const char* name;
  Bytes png;
  bool whole_takes;  // the whole-buffer path answers (else libpng does)
};

std::vector<Case> cases() {
  const Bytes rgba = image(6, 4);
  // IHDR takes 4 length, 4 type, 13 data and 4 checksum bytes. The length field of IDAT is
  // therefore at byte 33 and its stream at 41, which holds only while image(6, 4) puts no chunk
  // between the two.
  const std::size_t idat_at = 8 + 25;  // signature, IHDR
  const std::uint32_t idat_len = (std::uint32_t{rgba[idat_at]} << 24) | (rgba[idat_at + 1] << 16) |
                                 (rgba[idat_at + 2] << 8) | rgba[idat_at + 3];
  const Bytes stream(rgba.begin() + idat_at + 8, rgba.begin() + idat_at + 8 + idat_len);
  // Wraps the bytes in an IDAT chunk whose checksum is right for them, so a damaged stream passes
  // the chunk check and the damage lies in the zlib data alone.
  auto with_stream = [&](const Bytes& s, std::vector<Bytes> tail = {kEnd}) {
    std::vector<Bytes> chunks = {chunk("IHDR", ihdr(13, 10, 8, 6)), chunk("IDAT", s)};
    chunks.insert(chunks.end(), tail.begin(), tail.end());
    return png_of(chunks);
  };
  // The pieces are thirds. Neighbouring pieces compute their shared border by the same formula, so
  // no byte is lost or doubled: 100 bytes split into 33, 33 and 34.
  const Bytes half1(stream.begin(), stream.begin() + stream.size() / 3);
  const Bytes half2(stream.begin() + stream.size() / 3, stream.begin() + 2 * stream.size() / 3);
  const Bytes half3(stream.begin() + 2 * stream.size() / 3, stream.end());
  Bytes bad_idat_crc = rgba;
  // The first byte behind the chunk's data is the start of its checksum; the stream itself stays
  // whole.
  bad_idat_crc[idat_at + 8 + idat_len] ^= 0x10;
  Bytes bad_adler = stream;
  // The last byte of a zlib stream belongs to its Adler-32 checksum, so every row can still be
  // inflated and only the final comparison fails.
  bad_adler.back() ^= 0x55;
  const Bytes cut_stream(stream.begin(), stream.end() - 20);
  // Eleven rows where the header says ten.
  const Bytes too_much = zlib_stream(filtered(sample_rows(13, 11, 4), 4));
  // Ten rows of 1 + 200 * 4 bytes make 8010, far more than the 512 bytes a window of 9 bits
  // covers. The small picture below has 2 * 53 = 106 bytes and fits inside it.
  const Bytes big_raw = filtered(sample_rows(200, 10, 4), 4);
  const Bytes small_window_big =
      png_of({chunk("IHDR", ihdr(200, 10, 8, 6)), chunk("IDAT", zlib_stream(big_raw, 9)), kEnd});
  const Bytes small_window_small =
      png_of({chunk("IHDR", ihdr(13, 2, 8, 6)),
              chunk("IDAT", zlib_stream(filtered(sample_rows(13, 2, 4), 4), 9)), kEnd});
  Bytes rgba_no_end(rgba.begin(), rgba.end() - 12);
  Bytes rgba_bad_end = rgba;
  rgba_bad_end.back() ^= 1;
  Bytes sixteen_raw;
  for (std::uint32_t y = 0; y < 4; ++y) {
    sixteen_raw.push_back(0);
    for (int i = 0; i < 4 * 8; ++i) sixteen_raw.push_back(static_cast<std::uint8_t>(i * 9 + y));
  }
  // A 1 x 1 picture has a pixel in the first Adam7 pass only, so its data is one filter byte and
  // one RGBA pixel, the same bytes as without interlacing.
  const Bytes interlaced_1x1 = png_of(
      {chunk("IHDR", ihdr(1, 1, 8, 6, 1)), chunk("IDAT", zlib_stream({0, 10, 20, 30, 40})), kEnd});
  Bytes one_bit_raw;
  // Eight 1-bit pixels fill one byte, so each row is filter 0 and a single byte of samples.
  for (int y = 0; y < 8; ++y)
    one_bit_raw.insert(one_bit_raw.end(), {0, static_cast<std::uint8_t>(0x5a + y)});

  return {
      {"RGBA", rgba, true},
      {"RGB", image(2, 3), true},
      {"RGB with a transparent colour", image(2, 3, {chunk("tRNS", {0, 37, 0, 74, 0, 111})}, 2),
       true},
      {"gray", image(0, 1), true},
      {"gray with a transparent level", image(0, 1, {chunk("tRNS", {0, 1})}, 3), true},
      {"gray and alpha", image(4, 2), true},
      {"palette", image(3, 1, {chunk("PLTE", palette(40))}, 40), true},
      {"palette with shorter alpha table",
       image(3, 1, {chunk("PLTE", palette(40)), chunk("tRNS", {0, 128, 255, 7})}, 40), true},
      {"RGBA with a suggested palette",
       png_of({chunk("IHDR", ihdr(13, 10, 8, 6)), chunk("PLTE", palette(3)), chunk("IDAT", stream),
               kEnd}),
       true},
      {"image data in three chunks",
       with_stream(half1, {chunk("IDAT", half2), chunk("IDAT", half3), kEnd}), true},
      {"no end chunk", rgba_no_end, true},
      {"damaged end chunk", rgba_bad_end, true},
      {"ancillary chunk with a bad checksum", image(6, 4, {chunk("tEXt", {'a', 0, 'b'}, false)}),
       true},
      {"small window covering all the data", small_window_small, true},
      // Everything below is answered by libpng.
      {"palette index past the palette", image(3, 1, {chunk("PLTE", palette(10))}, 40), false},
      {"palette alpha table longer than the palette",
       image(3, 1, {chunk("PLTE", palette(2)), chunk("tRNS", {1, 2, 3})}, 2), false},
      {"image data with a bad checksum", bad_idat_crc, false},
      {"transparency with a bad checksum",
       image(2, 3, {chunk("tRNS", {0, 37, 0, 74, 0, 111}, false)}, 2), false},
      {"cut image data", with_stream(cut_stream), false},
      {"cut file", Bytes(rgba.begin(), rgba.begin() + idat_at + 30), false},
      {"wrong stream checksum", with_stream(bad_adler), false},
      {"more image data than rows", with_stream(too_much), false},
      {"small window, more data than it covers", small_window_big, false},
      {"unknown critical chunk", image(6, 4, {chunk("CRIT", {1, 2})}), false},
      {"16-bit samples",
       png_of({chunk("IHDR", ihdr(8, 4, 16, 6)), chunk("IDAT", zlib_stream(sixteen_raw)), kEnd}),
       false},
      {"1-bit gray",
       png_of({chunk("IHDR", ihdr(8, 8, 1, 0)), chunk("IDAT", zlib_stream(one_bit_raw)), kEnd}),
       false},
      {"interlaced", interlaced_1x1, false},
      {"no image data", png_of({chunk("IHDR", ihdr(13, 10, 8, 6)), kEnd}), false},
      {"header not first",
       png_of({chunk("tEXt", {'a', 0}), chunk("IHDR", ihdr(13, 10, 8, 6)), chunk("IDAT", stream),
               kEnd}),
       false},
      {"zero width", png_of({chunk("IHDR", ihdr(0, 10, 8, 6)), chunk("IDAT", stream), kEnd}),
       false},
      {"chunk type with a digit", image(6, 4, {chunk("tE5t", {1})}), false},
  };
}

// Each file goes through the whole-buffer path, the libpng path and the public function. The first
// may decline, which is checked against whole_takes; the public function has to match libpng in
// success, size, pixels and error text. Changing which layouts the whole-buffer path takes means
// changing the table in cases() too.
TEST(PngDecoders, SameAnswerAsLibpngAndTheCommonLayoutsTakeTheFastPath) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto whole = detail::decode_png_whole(c.png, 2048, kImageDecoderMemoryLimit);
    const auto rows = detail::decode_png_rows(c.png, 2048, kImageDecoderMemoryLimit);
    const auto got = decode_image_limited(c.png, 2048);
    EXPECT_EQ(whole.has_value(), c.whole_takes);
    // This has to be an ASSERT: the lines below read the value or the error of both results,
    // depending on rows alone. The message asks rows first, since the mismatch may also be one
    // where libpng succeeded.
    ASSERT_EQ(got.has_value(), rows.has_value()) << (rows ? "" : rows.error().what());
    if (rows) {
      EXPECT_EQ(got->width, rows->width);
      EXPECT_EQ(got->height, rows->height);
      EXPECT_EQ(got->pixels, rows->pixels);
      if (whole) {
        EXPECT_EQ(whole->pixels, rows->pixels);
      }
    } else {
      EXPECT_EQ(got.error().what(), rows.error().what());
    }
  }
}

// The pixels themselves, written out from the samples, so that the two decoders cannot
// agree on a wrong picture.
TEST(PngDecoders, PixelsAsTheSamplesSay) {
  struct Row {
    const char* name;
    Bytes png;
    Bytes want;
  };
  // The same palette goes into the file and into the expected colours, so the two cannot drift
  // apart.
  const Bytes pal = palette(40);
  const Row rows[] = {
      {"RGBA", image(6, 4),
       expected_rgba(4, 0, [](const std::uint8_t* s, std::uint8_t* p) { std::memcpy(p, s, 4); })},
      {"RGB with a transparent colour", image(2, 3, {chunk("tRNS", {0, 1, 0, 0, 0, 1})}, 2),
       expected_rgba(3, 2,
                     [](const std::uint8_t* s, std::uint8_t* p) {
                       std::memcpy(p, s, 3);
                       // tRNS holds two bytes per channel, so 0, 1, 0, 0, 0, 1 names the colour
                       // (1, 0, 1). Samples modulo 2 are 0 or 1, and a pixel turns transparent
                       // only if all three channels match.
                       p[3] = s[0] == 1 && s[1] == 0 && s[2] == 1 ? 0 : 255;
                     })},
      {"gray and alpha", image(4, 2),
       expected_rgba(2, 0,
                     [](const std::uint8_t* s, std::uint8_t* p) {
                       p[0] = p[1] = p[2] = s[0];
                       p[3] = s[1];
                     })},
      {"palette with alpha", image(3, 1, {chunk("PLTE", pal), chunk("tRNS", {0, 128, 255, 7})}, 40),
       expected_rgba(1, 40,
                     [&](const std::uint8_t* s, std::uint8_t* p) {
                       std::memcpy(p, pal.data() + s[0] * 3, 3);
                       const std::uint8_t alpha[] = {0, 128, 255, 7};
                       // A tRNS table may be shorter than the palette; entries behind its end are
                       // opaque. Index 2 gets 255 from the table, index 3 gets 7, and index 4 gets
                       // 255 from the rule.
                       p[3] = s[0] < 4 ? alpha[s[0]] : 255;
                     })},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto whole = detail::decode_png_whole(r.png, 2048, kImageDecoderMemoryLimit);
    // Calls the whole-buffer path directly: through decode_image_limited, a fallback to libpng
    // could supply the pixels unnoticed.
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->pixels, r.want);
  }
}

// The limits hold on both paths alike: a side past the limit and a budget too small for
// the image are refused with libpng's own words.
TEST(PngDecoders, LimitsGiveLibpngsErrors) {
  const Bytes big = png_of({chunk("IHDR", ihdr(300, 2, 8, 6)),
                            chunk("IDAT", zlib_stream(filtered(sample_rows(300, 2, 4), 4))), kEnd});
  struct Row {
    std::uint32_t max_side;
    std::uint64_t memory;
    bool ok;
  };
  // The side limit is inclusive: a width of 300 fails at 299 and passes at 300. In the last row
  // the side is allowed, but 3000 bytes are refused although the RGBA pixels take only 300 * 2 * 4
  // = 2400, so the budget has to cover more than the finished picture.
  for (const Row& r : {Row{299, kImageDecoderMemoryLimit, false},
                       Row{300, kImageDecoderMemoryLimit, true}, Row{300, 3000, false}}) {
    SCOPED_TRACE(r.max_side);
    const auto got = decode_image_limited(big, r.max_side, r.memory);
    const auto rows = detail::decode_png_rows(big, r.max_side, r.memory);
    ASSERT_EQ(got.has_value(), r.ok);
    ASSERT_EQ(rows.has_value(), r.ok);
    if (r.ok) {
      EXPECT_EQ(got->pixels, rows->pixels);
    } else {
      EXPECT_EQ(got.error().what(), rows.error().what());
    }
  }
}

}  // namespace
}  // namespace skin
