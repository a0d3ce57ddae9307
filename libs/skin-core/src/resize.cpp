#include "skin/resize.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace skin {

namespace {

// Four channels in one SSE register; two pixels (or two taps of one pixel) in an AVX one.
// Every operation on them is lane by lane, so the AVX copies of the loops below give the
// same bits as the SSE ones.
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

Frame blank(std::uint32_t w, std::uint32_t h) {
  Frame f;
  f.width = w;
  f.height = h;
  f.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  return f;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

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
  std::vector<std::size_t> offset;
};

Taps make_taps(std::uint32_t src_len, std::uint32_t dst_len, bool lanczos) {
  Taps t;
  t.left.resize(dst_len);
  t.count.resize(dst_len);
  t.offset.resize(dst_len);
  const double ratio = static_cast<double>(src_len) / dst_len;
  const double scale = std::max(1.0, ratio);
  const double reach = (lanczos ? 3.0 : 2.0) * scale;
  const double s_max = static_cast<double>(src_len);
  t.weights.reserve(static_cast<std::size_t>(dst_len) * (static_cast<std::size_t>(2 * reach) + 2));
  std::vector<double> w;
  for (std::uint32_t o = 0; o < dst_len; ++o) {
    const double c = (o + 0.5) * ratio;
    const double left = std::clamp(std::floor(c - reach), 0.0, s_max - 1.0);
    const double right = std::clamp(std::ceil(c + reach), left + 1.0, s_max);
    const auto l = static_cast<std::uint32_t>(left);
    const auto r = static_cast<std::uint32_t>(right);
    w.assign(r - l, 0.0);
    double sum = 0.0;
    for (std::uint32_t i = l; i < r; ++i) {
      const double x = (i - c + 0.5) / scale;
      w[i - l] = lanczos ? lanczos3(x) : catmull_rom(x);
      sum += w[i - l];
    }
    t.left[o] = l;
    t.count[o] = r - l;
    t.offset[o] = t.weights.size();
    for (double v : w) t.weights.push_back(static_cast<float>(sum != 0.0 ? v / sum : v));
  }
  return t;
}

// Each weight repeated over the four channels, so that the horizontal pass multiplies a
// pair of taps with one load and no shuffles.
std::vector<float> spread_weights(const Taps& t) {
  std::vector<float> wide(t.weights.size() * 4);
  for (std::size_t i = 0; i < t.weights.size(); ++i)
    std::fill_n(wide.data() + i * 4, 4, t.weights[i]);
  return wide;
}

// The hot loops exist twice: for the x86-64 baseline (SSE2, four floats a step) and for
// AVX2 (eight), picked once at run time. Every operation is lane by lane and in the same
// order in both, and none may fuse a multiply with an add (the file is built with
// -ffp-contract=off, and the AVX2 set used does not include FMA), so both give the same bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define SKIN_RASTER_AVX2 1
#define SKIN_AVX2 __attribute__((target("avx2")))
#else
#define SKIN_RASTER_AVX2 0
#define SKIN_AVX2
#endif
#define SKIN_INLINE __attribute__((always_inline)) inline

bool use_avx2() {
#if SKIN_RASTER_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

SKIN_INLINE V4 load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// std::clamp lane by lane (NaN passes through as it does there).
SKIN_INLINE V4 clamp01(V4 v) {
  const V4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const V4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  return v < zero ? zero : (one < v ? one : v);
}

// byte / 255 in single precision, computed as a product in double precision and then
// rounded to float: for every byte value that is the same correctly rounded quotient as
// i / 255.0f (checked below when compiling), and it vectorises without a division.
constexpr double kByteUnit = 1.0 / 255.0;
constexpr bool unit_product_is_exact() {
  for (int i = 0; i < 256; ++i) {
    if (static_cast<float>(i * kByteUnit) != static_cast<float>(i) / 255.0f) return false;
  }
  return true;
}
static_assert(unit_product_is_exact());

// Source row to premultiplied floats: (r/255 * a, g/255 * a, b/255 * a, a), a = alpha/255.
void premultiply_row_table(const std::uint8_t* __restrict p, float* __restrict row,
                           std::uint32_t n) {
  static const std::array<float, 256> kUnit = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  for (std::uint32_t x = 0; x < n; ++x) {
    const float a = kUnit[p[x * 4 + 3]];
    const V4 straight = {kUnit[p[x * 4 + 0]], kUnit[p[x * 4 + 1]], kUnit[p[x * 4 + 2]], 1.0f};
    const V4 pre = straight * a;
    std::memcpy(row + x * 4, &pre, sizeof pre);
  }
}

#if SKIN_RASTER_AVX2
// The same with AVX2, two pixels at a time, the quotients by way of double precision.
SKIN_AVX2 void premultiply_row_avx2(const std::uint8_t* __restrict p, float* __restrict row,
                                    std::uint32_t n) {
  const __m256d unit = _mm256_set1_pd(kByteUnit);
  std::uint32_t x = 0;
  for (; x + 2 <= n; x += 2) {
    const __m256i ints =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x * 4)));
    const __m128 lo =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(ints)), unit));
    const __m128 hi =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(ints, 1)), unit));
    const __m256 v = _mm256_set_m128(hi, lo);
    const __m256 pre = _mm256_mul_ps(v, _mm256_permute_ps(v, 0xFF));
    _mm256_storeu_ps(row + x * 4, _mm256_blend_ps(pre, v, 0x88));  // alpha stays a
  }
  if (x < n) premultiply_row_table(p + x * 4, row + x * 4, n - x);
}
#endif

void premultiply_row(const std::uint8_t* p, float* row, std::uint32_t n) {
#if SKIN_RASTER_AVX2
  if (use_avx2()) return premultiply_row_avx2(p, row, n);
#endif
  premultiply_row_table(p, row, n);
}

// Used when the window of one output row does not fit the ring: one sweep of four rows.
void add_rows4(float* __restrict col, const float* __restrict p0, const float* __restrict p1,
               const float* __restrict p2, const float* __restrict p3, float w0, float w1, float w2,
               float w3, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    col[k] += w0 * p0[k] + w1 * p1[k] + w2 * p2[k] + w3 * p3[k];
  }
}

void add_row(float* __restrict col, const float* __restrict p, float w, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) col[k] += w * p[k];
}

// All the taps of one output row at once, 4 x V floats of the column at a time kept in
// registers: the same sums in the same order as four-row sweeps over the column (zero plus
// each group of four rows, then the rows left over one by one), without storing and
// reloading the column between sweeps.
template <class V>
SKIN_INLINE void add_all_rows_body(float* __restrict col, const float* const* rows, const float* w,
                                   std::uint32_t taps, std::size_t n) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
  constexpr std::size_t kStep = kLanes * 4;
  const std::uint32_t groups = taps / 4 * 4;
  std::size_t k = 0;
  for (; k + kStep <= n; k += kStep) {
    V acc[4] = {};
    for (std::uint32_t t = 0; t < groups; t += 4) {
      const float w0 = w[t], w1 = w[t + 1], w2 = w[t + 2], w3 = w[t + 3];
      const float* p0 = rows[t] + k;
      const float* p1 = rows[t + 1] + k;
      const float* p2 = rows[t + 2] + k;
      const float* p3 = rows[t + 3] + k;
      for (std::size_t u = 0; u < 4; ++u) {
        V a, b, c, d;
        std::memcpy(&a, p0 + u * kLanes, sizeof a);
        std::memcpy(&b, p1 + u * kLanes, sizeof b);
        std::memcpy(&c, p2 + u * kLanes, sizeof c);
        std::memcpy(&d, p3 + u * kLanes, sizeof d);
        acc[u] = acc[u] + (w0 * a + w1 * b + w2 * c + w3 * d);
      }
    }
    for (std::uint32_t t = groups; t < taps; ++t) {
      const float wt = w[t];
      const float* p = rows[t] + k;
      for (std::size_t u = 0; u < 4; ++u) {
        V a;
        std::memcpy(&a, p + u * kLanes, sizeof a);
        acc[u] = acc[u] + wt * a;
      }
    }
    std::memcpy(col + k, acc, sizeof acc);
  }
  for (; k < n; ++k) {
    float acc = 0.0f;
    for (std::uint32_t t = 0; t < groups; t += 4) {
      acc = acc + (w[t] * rows[t][k] + w[t + 1] * rows[t + 1][k] + w[t + 2] * rows[t + 2][k] +
                   w[t + 3] * rows[t + 3][k]);
    }
    for (std::uint32_t t = groups; t < taps; ++t) acc = acc + w[t] * rows[t][k];
    col[k] = acc;
  }
}

void add_all_rows_sse(float* col, const float* const* rows, const float* w, std::uint32_t taps,
                      std::size_t n) {
  add_all_rows_body<V4>(col, rows, w, taps, n);
}

SKIN_AVX2 void add_all_rows_avx2(float* col, const float* const* rows, const float* w,
                                 std::uint32_t taps, std::size_t n) {
  add_all_rows_body<V8>(col, rows, w, taps, n);
}

void add_all_rows(float* col, const float* const* rows, const float* w, std::uint32_t taps,
                  std::size_t n) {
  if (use_avx2()) return add_all_rows_avx2(col, rows, w, taps, n);
  add_all_rows_sse(col, rows, w, taps, n);
}

// Two output rows whose windows are whole groups of four rows, aligned to each other:
// every group of four source rows is loaded once for both. groups: the union of the two
// windows from the first row of A; A uses groups [0, a_end), B groups [b_begin, groups).
template <class V>
SKIN_INLINE void add_two_rows_body(float* __restrict col_a, float* __restrict col_b,
                                   const float* const* rows, const float* wa, const float* wb,
                                   std::uint32_t a_end, std::uint32_t b_begin, std::uint32_t groups,
                                   std::size_t n) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
  constexpr std::size_t kStep = kLanes * 2;
  std::size_t k = 0;
  for (; k + kStep <= n; k += kStep) {
    V acc_a[2] = {};
    V acc_b[2] = {};
    for (std::uint32_t g = 0; g < groups; ++g) {
      const float* p0 = rows[g * 4] + k;
      const float* p1 = rows[g * 4 + 1] + k;
      const float* p2 = rows[g * 4 + 2] + k;
      const float* p3 = rows[g * 4 + 3] + k;
      for (std::size_t u = 0; u < 2; ++u) {
        V a, b, c, d;
        std::memcpy(&a, p0 + u * kLanes, sizeof a);
        std::memcpy(&b, p1 + u * kLanes, sizeof b);
        std::memcpy(&c, p2 + u * kLanes, sizeof c);
        std::memcpy(&d, p3 + u * kLanes, sizeof d);
        if (g < a_end) {
          const float* w = wa + g * 4;
          acc_a[u] = acc_a[u] + (w[0] * a + w[1] * b + w[2] * c + w[3] * d);
        }
        if (g >= b_begin) {
          const float* w = wb + (g - b_begin) * 4;
          acc_b[u] = acc_b[u] + (w[0] * a + w[1] * b + w[2] * c + w[3] * d);
        }
      }
    }
    std::memcpy(col_a + k, acc_a, sizeof acc_a);
    std::memcpy(col_b + k, acc_b, sizeof acc_b);
  }
  for (; k < n; ++k) {
    float acc_a = 0.0f;
    float acc_b = 0.0f;
    for (std::uint32_t g = 0; g < groups; ++g) {
      const float* const* r = rows + g * 4;
      if (g < a_end) {
        const float* w = wa + g * 4;
        acc_a = acc_a + (w[0] * r[0][k] + w[1] * r[1][k] + w[2] * r[2][k] + w[3] * r[3][k]);
      }
      if (g >= b_begin) {
        const float* w = wb + (g - b_begin) * 4;
        acc_b = acc_b + (w[0] * r[0][k] + w[1] * r[1][k] + w[2] * r[2][k] + w[3] * r[3][k]);
      }
    }
    col_a[k] = acc_a;
    col_b[k] = acc_b;
  }
}

void add_two_rows_sse(float* col_a, float* col_b, const float* const* rows, const float* wa,
                      const float* wb, std::uint32_t a_end, std::uint32_t b_begin,
                      std::uint32_t groups, std::size_t n) {
  add_two_rows_body<V4>(col_a, col_b, rows, wa, wb, a_end, b_begin, groups, n);
}

SKIN_AVX2 void add_two_rows_avx2(float* col_a, float* col_b, const float* const* rows,
                                 const float* wa, const float* wb, std::uint32_t a_end,
                                 std::uint32_t b_begin, std::uint32_t groups, std::size_t n) {
  add_two_rows_body<V8>(col_a, col_b, rows, wa, wb, a_end, b_begin, groups, n);
}

void add_two_rows(float* col_a, float* col_b, const float* const* rows, const float* wa,
                  const float* wb, std::uint32_t a_end, std::uint32_t b_begin, std::uint32_t groups,
                  std::size_t n) {
  if (use_avx2()) return add_two_rows_avx2(col_a, col_b, rows, wa, wb, a_end, b_begin, groups, n);
  add_two_rows_sse(col_a, col_b, rows, wa, wb, a_end, b_begin, groups, n);
}

// Clamped, unpremultiplied and rounded half away from zero to bytes.
SKIN_INLINE void store_pixel(V4 sum, std::uint8_t* dst) {
  const V4 acc = clamp01(sum);
  const float alpha = acc[3];
  if (alpha <= 0.0f) return;  // stays (0, 0, 0, 0)
  V4 straight = acc / alpha;
  straight[3] = alpha;
  const V4 v = clamp01(straight) * 255.0f;
  // For v in 0 ... 255: the whole part, plus one when the (exact) fraction is at least 1/2.
  const I4 whole = __builtin_convertvector(v, I4);
  const I4 up = (v - __builtin_convertvector(whole, V4)) >= 0.5f;  // -1 where true
  const I4 bytes = whole - up;
  for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint8_t>(bytes[k]);
}

// One output row from the vertically filtered row `column` (rw pixels). The taps of each
// output pixel are summed in two partial sums, even and odd taps, added at the end; `wide`
// holds each weight four times, once per channel.
SKIN_INLINE void horizontal_row_sse(const float* __restrict column, std::uint32_t rw,
                                    const Taps& ht, const float* __restrict wide, std::uint32_t W,
                                    std::uint8_t* __restrict dst) {
  for (std::uint32_t ox = 0; ox < W; ++ox) {
    const std::uint32_t hl = ht.left[ox];
    const std::uint32_t hend = std::min(hl + ht.count[ox], rw);
    const float* cw = wide + ht.offset[ox] * 4;
    const float* c = column + static_cast<std::size_t>(hl) * 4;
    const std::uint32_t n = hend > hl ? hend - hl : 0;
    V4 sum0 = {0, 0, 0, 0};
    V4 sum1 = {0, 0, 0, 0};
    std::uint32_t j = 0;
    for (; j + 2 <= n; j += 2) {
      sum0 += load4(cw + j * 4) * load4(c + j * 4);
      sum1 += load4(cw + j * 4 + 4) * load4(c + j * 4 + 4);
    }
    if (j < n) sum0 += load4(cw + j * 4) * load4(c + j * 4);
    store_pixel(sum0 + sum1, dst + ox * 4);
  }
}

// The same with both partial sums in the two halves of one AVX value.
SKIN_AVX2 void horizontal_row_avx2(const float* __restrict column, std::uint32_t rw, const Taps& ht,
                                   const float* __restrict wide, std::uint32_t W,
                                   std::uint8_t* __restrict dst) {
  for (std::uint32_t ox = 0; ox < W; ++ox) {
    const std::uint32_t hl = ht.left[ox];
    const std::uint32_t hend = std::min(hl + ht.count[ox], rw);
    const float* cw = wide + ht.offset[ox] * 4;
    const float* c = column + static_cast<std::size_t>(hl) * 4;
    const std::uint32_t n = hend > hl ? hend - hl : 0;
    V8 pair = {0, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t j = 0;
    for (; j + 2 <= n; j += 2) {
      V8 w8, c8;
      std::memcpy(&w8, cw + j * 4, sizeof w8);
      std::memcpy(&c8, c + j * 4, sizeof c8);
      pair += w8 * c8;
    }
    V4 sum0 = {pair[0], pair[1], pair[2], pair[3]};
    const V4 sum1 = {pair[4], pair[5], pair[6], pair[7]};
    if (j < n) sum0 += load4(cw + j * 4) * load4(c + j * 4);
    store_pixel(sum0 + sum1, dst + ox * 4);
  }
}

void horizontal_row(const float* column, std::uint32_t rw, const Taps& ht, const float* wide,
                    std::uint32_t W, std::uint8_t* dst) {
  if (use_avx2()) return horizontal_row_avx2(column, rw, ht, wide, W, dst);
  horizontal_row_sse(column, rw, ht, wide, W, dst);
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

  const Taps vt = make_taps(sh, H, lanczos);
  const Taps ht_own = sw == sh && W == H ? Taps{} : make_taps(sw, W, lanczos);
  const Taps& ht = sw == sh && W == H ? vt : ht_own;
  const std::vector<float> wide = spread_weights(ht);

  // Premultiplied source rows are kept in a ring as the tap window slides down; a source
  // row is converted once unless the ring would be too large, then again for each use. The
  // ring holds at least the four rows of one sweep, so their pointers never share a slot.
  std::uint32_t max_taps = 4;
  for (std::uint32_t c : vt.count) max_taps = std::max(max_taps, c);
  // Room for the windows of two neighbouring output rows together (see pairs below).
  for (std::uint32_t oy = 0; oy + 1 < H; ++oy) {
    max_taps = std::max(max_taps, vt.left[oy + 1] + vt.count[oy + 1] - vt.left[oy]);
  }
  const std::size_t row_floats = static_cast<std::size_t>(rw) * 4;
  constexpr std::size_t kRingBudget = 16u << 20;  // floats
  const std::uint32_t ring_rows = row_floats * std::min(max_taps, rh) <= kRingBudget
                                      ? std::min(max_taps, rh)
                                      : std::min<std::uint32_t>(4, rh);
  // Rows a power-of-two apart in memory would all fall into the same cache sets; an extra
  // cache line per row spreads the rows of one window over the sets.
  const std::size_t ring_stride = row_floats + 16;
  std::vector<float> ring(ring_stride * ring_rows);
  std::vector<std::int64_t> ring_tag(ring_rows, -1);
  std::vector<float> column(row_floats);
  std::vector<float> column_b(row_floats);
  std::vector<const float*> row_ptrs(ring_rows);

  auto premultiplied_row = [&](std::uint32_t y) -> const float* {
    const std::uint32_t slot = y % ring_rows;
    float* row = ring.data() + slot * ring_stride;
    if (ring_tag[slot] == y) return row;
    ring_tag[slot] = y;
    premultiply_row(src.pixels.data() + static_cast<std::size_t>(y) * src.width * 4, row, rw);
    return row;
  };

  const bool pairs = use_avx2();
  for (std::uint32_t oy = 0; oy < H; ++oy) {
    const std::uint32_t l = vt.left[oy];
    const std::uint32_t end = std::min(l + vt.count[oy], rh);
    if (l >= end) continue;  // only transparent rows contribute
    const float* wv = vt.weights.data() + vt.offset[oy];
    // This row and the next one together, when both windows are whole groups of four rows
    // on the same group boundaries: each source row is then read once for both. (With
    // SSE2 alone the registers are too few for this to pay.)
    if (pairs && oy + 1 < H) {
      const std::uint32_t lb = vt.left[oy + 1];
      const std::uint32_t endb = std::min(lb + vt.count[oy + 1], rh);
      if (lb < endb && lb >= l && endb >= end && endb - l <= ring_rows && (end - l) % 4 == 0 &&
          (endb - lb) % 4 == 0 && (lb - l) % 4 == 0) {
        for (std::uint32_t i = l; i < endb; ++i) row_ptrs[i - l] = premultiplied_row(i);
        add_two_rows(column.data(), column_b.data(), row_ptrs.data(), wv,
                     vt.weights.data() + vt.offset[oy + 1], (end - l) / 4, (lb - l) / 4,
                     (endb - l) / 4, row_floats);
        horizontal_row(column.data(), rw, ht, wide.data(), W,
                       out.pixels.data() + static_cast<std::size_t>(oy) * W * 4);
        horizontal_row(column_b.data(), rw, ht, wide.data(), W,
                       out.pixels.data() + static_cast<std::size_t>(oy + 1) * W * 4);
        ++oy;
        continue;
      }
    }
    if (end - l <= ring_rows) {
      for (std::uint32_t i = l; i < end; ++i) row_ptrs[i - l] = premultiplied_row(i);
      add_all_rows(column.data(), row_ptrs.data(), wv, end - l, row_floats);
      horizontal_row(column.data(), rw, ht, wide.data(), W,
                     out.pixels.data() + static_cast<std::size_t>(oy) * W * 4);
      continue;
    }
    std::fill(column.begin(), column.end(), 0.0f);
    std::uint32_t i = l;
    // Four source rows per sweep: a quarter of the loads and stores of the column.
    for (; i + 4 <= end; i += 4) {
      const float* p0 = premultiplied_row(i);
      const float* p1 = premultiplied_row(i + 1);
      const float* p2 = premultiplied_row(i + 2);
      const float* p3 = premultiplied_row(i + 3);
      add_rows4(column.data(), p0, p1, p2, p3, wv[i - l], wv[i - l + 1], wv[i - l + 2],
                wv[i - l + 3], row_floats);
    }
    for (; i < end; ++i) add_row(column.data(), premultiplied_row(i), wv[i - l], row_floats);
    horizontal_row(column.data(), rw, ht, wide.data(), W,
                   out.pixels.data() + static_cast<std::size_t>(oy) * W * 4);
  }
  return out;
}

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

}  // namespace

// resize_rgba of the virtual sw x sh canvas described above.
Frame resize_canvas(const Frame& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t W,
                    std::uint32_t H) {
  if (W == 0 || H == 0) return blank(W, H);
  if (sw == 0 || sh == 0 || !has_pixels(src)) return blank(W, H);
  const bool shrink = W <= sw && H <= sh;
  return filtered_resize(src, sw, sh, W, H, shrink);
}

Frame resize_rgba(const Frame& frame, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = frame.width;
  const std::uint32_t h = frame.height;
  if (width == w && height == h) return frame;
  if (w == 0 || h == 0 || !has_pixels(frame)) return blank(width, height);
  const bool shrink = width <= w && height <= h;
  if (!shrink && width % w == 0 && height % h == 0) return replicate(frame, width, height);
  return resize_canvas(frame, w, h, width, height);
}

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
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * k)));
  };
  return resize_rgba(frame, side(frame.width), side(frame.height));
}

}  // namespace skin
