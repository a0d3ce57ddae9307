// Prints the time of the raster operations against their targets: resize_rgba 1024 -> 256
// per frame (< 10 ms) and state_frames_at_size of 21 states x 24 frames at 256 px (< 1 s;
// it spreads the frames over up to 16 threads, so the machine's load shows in its figures).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "skin/resize.h"
#include "skin/tryon_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

skin::Frame noise(std::uint32_t side, std::uint32_t seed) {
  skin::Frame f;
  f.width = f.height = side;
  f.pixels.resize(static_cast<std::size_t>(side) * side * 4);
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& b : f.pixels) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return f;
}

skin::Frame disc(std::uint32_t side, std::uint32_t phase) {
  skin::Frame f;
  f.width = f.height = side;
  f.pixels.assign(static_cast<std::size_t>(side) * side * 4, 0);
  const double r = side * 0.4;
  const double cx = side * 0.5 + phase % 5;
  const double cy = side * 0.5;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double cover = std::clamp(r - d + 0.5, 0.0, 1.0);
      if (cover <= 0) continue;
      std::uint8_t* p = f.pixels.data() + (static_cast<std::size_t>(y) * side + x) * 4;
      p[0] = static_cast<std::uint8_t>(255 * x / side);
      p[1] = static_cast<std::uint8_t>(255 * y / side);
      p[2] = static_cast<std::uint8_t>(128 + phase * 5);
      p[3] = static_cast<std::uint8_t>(255 * cover);
    }
  }
  return f;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main() {
  const skin::Frame big = noise(1024, 1);
  std::vector<double> times;
  std::size_t checksum = 0;
  for (int i = 0; i < 20; ++i) {
    const auto t = Clock::now();
    const skin::Frame small = skin::resize_rgba(big, 256, 256);
    times.push_back(ms_since(t));
    checksum += small.pixels[static_cast<std::size_t>(i) * 97];
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "resize_rgba 1024->256: median %.2f ms, best %.2f ms, worst %.2f ms (target < 10 ms)\n",
      times[times.size() / 2], times.front(), times.back());

  // Try-on at 256 px of a full skin: cursor-like frames (an anti-aliased disc with a
  // gradient on transparency) stored at 256 px (copied), at 48 px (Catmull-Rom enlarged),
  // and noise at 256 px as the worst case for the PNG encoder.
  struct Case {
    const char* what;
    std::uint32_t side;
    bool noisy;
  };
  for (const Case& c : {Case{"cursor-like 256 px", 256, false},
                        Case{"cursor-like 48 px", 48, false}, Case{"noise 256 px", 256, true}}) {
    skin::StateMap states;
    for (skin::CursorRole role : skin::kAllRoles) {
      skin::StateData s;
      for (std::uint32_t k = 0; k < 24; ++k) {
        s.frames.push_back(c.noisy ? noise(c.side, k + 1) : disc(c.side, k));
      }
      states[role] = std::move(s);
    }
    std::vector<double> runs;
    std::size_t bytes = 0;
    for (int r = 0; r < 5; ++r) {
      const auto t = Clock::now();
      auto list = skin::state_frames_at_size(states, 256);
      runs.push_back(ms_since(t));
      bytes = 0;
      if (list) {
        for (const auto& st : *list) {
          for (const auto& url : st.frames) bytes += url.size();
        }
      }
    }
    std::sort(runs.begin(), runs.end());
    std::printf(
        "state_frames_at_size 21 states x 24 frames, %s, at 256 px: median %.1f ms, best %.1f "
        "ms of 5, %zu KiB of data URLs (target < 1000 ms)\n",
        c.what, runs[runs.size() / 2], runs.front(), bytes / 1024);
  }
  std::printf("(checksum %zu)\n", checksum);
  return 0;
}
