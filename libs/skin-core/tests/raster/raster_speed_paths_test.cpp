// The fast paths of the raster layer: resampled pixels pinned to the values the plain loops
// gave, PNG output that still decodes to the frame, and try-on lists rendered on several
// threads that come out as a serial loop would make them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "../../src/ordered_jobs.h"
#include "skin/normalize.h"
#include "skin/png.h"
#include "skin/resize.h"
#include "skin/tryon_frames.h"

namespace skin {
namespace {

// Deterministic content with transparent blocks, every alpha level and hard edges.
Frame mixed(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Frame f;
  f.width = w;
  f.height = h;
  f.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      std::uint8_t* p = f.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(s >> 24);
      p[1] = static_cast<std::uint8_t>(s >> 16);
      p[2] = static_cast<std::uint8_t>(x * 7 + y * 3);
      p[3] = (x / 8 + y / 8) % 3 == 0 ? 0 : static_cast<std::uint8_t>(s >> 8);
    }
  }
  return f;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Hashes of the output of the straightforward scalar loops (one tap at a time), taken
// before the loops were vectorised: the fast paths must give the same bytes.
TEST(ResizeExactness, SameBytesAsThePlainLoops) {
  struct Row {
    std::uint32_t sw, sh, w, h;
    std::uint64_t hash;
  };
  const Row rows[] = {
      {1024, 1024, 256, 256, 0xab584aa14fe12285ull},  // Lanczos, 24 taps a side
      {90, 50, 31, 17, 0xaa6c73121ca35eb8ull},        // Lanczos, ragged ratios
      {16, 16, 40, 40, 0x95eca85893b0c4f3ull},        // Catmull-Rom
      {48, 48, 256, 256, 0xda3b5142e3730a5cull},      // Catmull-Rom, the try-on case
      {30, 12, 50, 8, 0x9e272d406a4921c5ull},         // one side grows, one shrinks
      {64, 64, 24, 24, 0xe9ff71eb3cf7d666ull},       {20, 20, 45, 45, 0x6504a746172fb31eull},
      {257, 3, 256, 2, 0x7d7346ed2e854f2dull},
  };
  for (const Row& r : rows) {
    const Frame out = resize_rgba(mixed(r.sw, r.sh, r.sw + r.h), r.w, r.h);
    EXPECT_EQ(fnv1a(out.pixels), r.hash) << r.sw << "x" << r.sh << " -> " << r.w << "x" << r.h;
  }
  // A strip shrunk as its padded square, and rows too wide for all of their taps to be
  // kept converted at once.
  auto strip = normalize_frames({mixed(600, 40, 5)}, std::nullopt);
  ASSERT_TRUE(strip.has_value());
  EXPECT_EQ(fnv1a(strip->frames[0].pixels), 0xf5375a0f9e3fb5f9ull);
  EXPECT_EQ(fnv1a(resize_rgba(mixed(262144, 17, 3), 256, 1).pixels), 0xb1aea6e28085fbcbull);
}

TEST(EncodePng, EightBitRgbaThatDecodesToTheFrame) {
  Frame flat = mixed(256, 256, 1);
  for (std::size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = i % 4 == 3 ? 0 : 9;
  for (const Frame& f : {mixed(256, 256, 2), mixed(48, 48, 3), flat, mixed(1, 1, 4)}) {
    auto png = encode_png(f);
    ASSERT_TRUE(png.has_value());
    ASSERT_GT(png->size(), 33u);
    // IHDR: bit depth 8, colour type 6 (RGBA), no interlace.
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 6);
    EXPECT_EQ((*png)[28], 0);
    auto back = decode_image_limited(*png, 256);
    ASSERT_TRUE(back.has_value()) << back.error().what();
    EXPECT_EQ(*back, f) << f.width;
  }
}

TEST(RunOrdered, EveryJobRunsOnceWhenAllSucceed) {
  for (unsigned threads : {0u, 1u, 3u, 8u}) {
    std::vector<std::atomic<int>> runs(500);
    const std::size_t bad = detail::run_ordered(runs.size(), threads, [&](std::size_t i) {
      runs[i].fetch_add(1);
      return true;
    });
    EXPECT_EQ(bad, runs.size());
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  }
  EXPECT_EQ(detail::run_ordered(0, 4, [](std::size_t) { return false; }), 0u);
  EXPECT_GE(detail::job_threads(1000), 1u);
  EXPECT_LE(detail::job_threads(1000), detail::kMaxJobThreads);
  EXPECT_EQ(detail::job_threads(1), 1u);
}

TEST(RunOrdered, TheFirstFailureInOrderWinsOverAnEarlierOneInTime) {
  std::vector<std::atomic<int>> runs(300);
  const std::size_t bad = detail::run_ordered(runs.size(), 8, [&](std::size_t i) {
    runs[i].fetch_add(1);
    if (i == 40) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // 100 fails first
      return false;
    }
    return i != 100;
  });
  EXPECT_EQ(bad, 40u);
  for (std::size_t i = 0; i <= 40; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

TEST(RunOrdered, AnExceptionCountsInOrderLikeAFailure) {
  auto job = [](std::size_t throws, std::size_t fails) {
    return [=](std::size_t i) {
      if (i == throws) throw std::runtime_error("job " + std::to_string(i));
      return i != fails;
    };
  };
  EXPECT_EQ(detail::run_ordered(64, 8, job(30, 10)), 10u);
  try {
    detail::run_ordered(64, 8, job(10, 30));
    ADD_FAILURE() << "the exception of job 10 should pass through";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 10");
  }
}

StateMap many_states(std::uint32_t side, std::size_t frames) {
  StateMap states;
  std::uint32_t seed = 1;
  for (CursorRole role : kAllRoles) {
    StateData s;
    for (std::size_t k = 0; k < frames; ++k) s.frames.push_back(mixed(side, side, seed++));
    s.hotspot = {seed % side, (seed * 3) % side};
    s.frame_ms = 40 + seed;
    states[role] = std::move(s);
  }
  return states;
}

TEST(StateFramesAtSize, ManyFramesComeOutAsASerialLoopMakesThem) {
  const StateMap states = many_states(40, 6);
  for (std::uint32_t px : {40u, 32u, 64u, 57u}) {
    auto list = state_frames_at_size(states, px);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), states.size());
    std::size_t i = 0;
    for (const auto& [role, state] : states) {
      const TryonFrames& t = (*list)[i++];
      EXPECT_EQ(t.key, role_key(role));
      EXPECT_EQ(t.delay, state.frame_ms);
      EXPECT_EQ(t.hot[0], (static_cast<float>(state.hotspot.x) + 0.5f) / 40.0f);
      ASSERT_EQ(t.frames.size(), state.frames.size());
      for (std::size_t k = 0; k < state.frames.size(); ++k) {
        EXPECT_EQ(t.frames[k], *frame_data_url(state.frames[k], px)) << t.key << " " << k;
      }
    }
  }
}

TEST(StateFramesAtSize, ABrokenFrameEndsTheWholeList) {
  // A frame whose buffer is shorter than its size is copied as it is at its own size, and
  // the encoder refuses it.
  for (std::size_t broken_state : {0u, 5u, 20u}) {
    StateMap states = many_states(32, 4);
    auto it = std::next(states.begin(), static_cast<std::ptrdiff_t>(broken_state));
    it->second.frames[2].pixels.resize(100);
    auto list = state_frames_at_size(states, 32);
    ASSERT_FALSE(list.has_value()) << broken_state;
    EXPECT_EQ(list.error(), ImportFailure::Message("image: frame size does not match its pixels"));
  }
}

TEST(FrameDataUrl, StandardBase64OfThePng) {
  const Frame f = mixed(30, 30, 7);
  const std::string url = *frame_data_url(f, 30);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  const auto png = *encode_png(f);
  std::string b64(4 * ((png.size() + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                      png.data(), static_cast<int>(png.size()))));
  EXPECT_EQ(url.substr(prefix.size()), b64);
  EXPECT_EQ(url.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", prefix.size()),
            std::string::npos);
}

}  // namespace
}  // namespace skin
