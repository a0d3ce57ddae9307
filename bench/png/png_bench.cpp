// PNG decoding: the importer's decoder (whole-buffer inflate with libdeflate, libpng for the
// rest) against libpng alone and libspng, on the PNG files given and on the PNG entries of
// the .cur and .ani files given. Prints the fastest run of each in microseconds and whether
// every decoder gave the same pixels.
// Usage: png [--ms BUDGET] FILE...   (each decoder runs for about BUDGET ms per input, 300 ms
// by default)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../../libs/skin-core/src/png_whole.h"
#include "../support/bench_clock.h"
#include "skin/png.h"

#ifdef LUMETTO_BENCH_SPNG
#include <spng.h>
#endif

namespace fs = std::filesystem;

namespace {

// Each input file becomes a list of PNG buffers: the .ani and icon walkers copy out the embedded
// images, and a file of another extension counts as one PNG. A table of Decoder entries gives the
// libraries one call shape, bytes in and an optional frame out, under the same side and memory
// limits. For each entry main first compares the pixels with those of decode_png_rows, outside the
// clock, and then fastest_us times whole passes over the list.
constexpr std::uint32_t kMaxSide = 262'144;
constexpr std::uint64_t kMemory = 134'217'728;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift; a plain uint8_t would become a signed int, and a top
  // byte of 0x80 or more shifted by 24 would not fit in it.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The PNG images of a .cur/.ico directory.
void icon_pngs(std::span<const std::uint8_t> d, std::vector<std::vector<std::uint8_t>>& out) {
  if (d.size() < 6) return;
  const std::size_t n = d[4] | (d[5] << 8);
  // The directory is a 6-byte header and 16-byte entries. The second condition ends the walk at a
  // cut-off directory, whatever count the header gives: 40 bytes hold two entries (6 + 32 = 38),
  // even if n is 5.
  for (std::size_t i = 0; i < n && 6 + 16 * (i + 1) <= d.size(); ++i) {
    const std::uint8_t* e = d.data() + 6 + 16 * i;
    const std::size_t size = le32(e + 8), at = le32(e + 12);
    // Entries that are not PNG, such as bitmaps, are passed over. The size test comes before
    // memcmp, so the four signature bytes lie inside the data.
    if (at + size <= d.size() && size > 8 && std::memcmp(d.data() + at, "\x89PNG", 4) == 0)
      out.emplace_back(d.begin() + at, d.begin() + at + size);
  }
}

// The PNG entries of every "icon" chunk of an .ani.
void ani_pngs(std::span<const std::uint8_t> d, std::vector<std::vector<std::uint8_t>>& out) {
  for (std::size_t at = 12; at + 8 <= d.size();) {
    const std::size_t size = le32(d.data() + at + 4);
    if (std::memcmp(d.data() + at, "LIST", 4) == 0) {
      // Steps over the LIST header alone (tag, size, list type), so the chunks inside the list are
      // visited by this same loop as if they stood at the top level.
      at += 12;
      continue;
    }
    if (at + 8 + size > d.size()) break;
    if (std::memcmp(d.data() + at, "icon", 4) == 0) icon_pngs(d.subspan(at + 8, size), out);
    // Chunks start at even offsets and the pad byte is not part of the size: a chunk of 5 bytes
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
}

struct Decoder {
  const char* name;
  std::function<std::optional<skin::Frame>(std::span<const std::uint8_t>)> decode;
};

#ifdef LUMETTO_BENCH_SPNG
std::optional<skin::Frame> spng_decode(std::span<const std::uint8_t> bytes) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx, kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx, kMemory, kMemory);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  std::optional<skin::Frame> out;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  // The buffer is sized by the library for RGBA8, the layout the comparison in main expects. A
  // failure at any of these steps leaves `out` empty and still reaches spng_ctx_free.
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    skin::Frame f;
    f.width = ihdr.width;
    f.height = ihdr.height;
    f.pixels.resize(size);
    if (spng_decode_image(ctx, f.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0)
      out = std::move(f);
  }
  spng_ctx_free(ctx);
  return out;
}
#endif

// Fastest single run in microseconds over about budget_ms of runs.
double fastest_us(const Decoder& d, const std::vector<std::vector<std::uint8_t>>& pngs,
                  double budget_ms) {
  double best = 1e300;
  const auto start = bench::Clock::now();
  int runs = 0;
  do {
    const auto t0 = bench::Clock::now();
    for (const auto& png : pngs) {
      auto f = d.decode(png);
      // One declined image fails the whole input, since a time over fewer images could not be
      // compared with the other decoders. The -1 is what main tests for.
      if (!f) return -1;
    }
    best = std::min(best, bench::ms_since(t0) * 1000);
    // At least three passes run even when one pass alone exceeds the budget, so the minimum does
    // not rest on a single cold run.
    ++runs;
  } while (runs < 3 || bench::ms_since(start) < budget_ms);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double budget_ms = 300;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    // A trailing --ms without a value falls through and is taken as a file name.
    if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
      budget_ms = std::atof(argv[++i]);
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: png [--ms BUDGET] FILE...\n");
    return 2;
  }
  const std::vector<Decoder> decoders = {
      {"importer",
       [](auto b) -> std::optional<skin::Frame> {
         auto f = skin::decode_image_limited(b, kMaxSide, kMemory);
         if (!f) return std::nullopt;
         return std::move(*f);
       }},
      {"whole-buffer only",
       [](auto b) { return skin::detail::decode_png_whole(b, kMaxSide, kMemory); }},
      {"libpng",
       [](auto b) -> std::optional<skin::Frame> {
         auto f = skin::detail::decode_png_rows(b, kMaxSide, kMemory);
         if (!f) return std::nullopt;
         return std::move(*f);
       }},
#ifdef LUMETTO_BENCH_SPNG
      {"libspng", spng_decode},
#endif
  };
  int status = 0;
  for (const fs::path& path : paths) {
    const auto bytes = read_bytes(path);
    std::vector<std::vector<std::uint8_t>> pngs;
    const std::string ext = path.extension().string();
    if (ext == ".ani") {
      ani_pngs(bytes, pngs);
    } else if (ext == ".cur" || ext == ".ico") {
      icon_pngs(bytes, pngs);
    } else {
      pngs.push_back(bytes);
    }
    std::size_t png_bytes = 0;
    for (const auto& p : pngs) png_bytes += p.size();
    std::printf("%s: %zu PNG image(s), %zu bytes\n", path.filename().c_str(), pngs.size(),
                png_bytes);
    std::optional<std::vector<std::uint8_t>> reference;
    for (const Decoder& d : decoders) {
      bool same = true;
      for (std::size_t i = 0; i < pngs.size(); ++i) {
        // Decoded again for each decoder, so that no reference frames stay in memory during the
        // timed runs. Once `same` is false it stays so for the rest of the input.
        auto ref = skin::detail::decode_png_rows(pngs[i], kMaxSide, kMemory);
        auto got = d.decode(pngs[i]);
        same = same && ref && got && got->pixels == ref->pixels && got->width == ref->width;
      }
      const double us = fastest_us(d, pngs, budget_ms);
      if (us < 0) {
        // A decoder that declines an image does not change the exit status; 1 is kept for decoders
        // that succeed with different pixels.
        std::printf("  %-18s declined or failed\n", d.name);
        continue;
      }
      std::printf("  %-18s %10.1f us%s\n", d.name, us, same ? "" : "  PIXELS DIFFER FROM LIBPNG");
      if (!same) status = 1;
    }
  }
  return status;
}
