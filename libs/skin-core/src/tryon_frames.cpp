/*
 * Encodes the frames of cursor states as PNG, either one frame at its stored size as raw bytes or
 * every frame scaled to px x px as a base64 data URL. The batch path first builds the complete
 * result with empty strings, then lets the jobs fill those strings in place. A failed job makes
 * the whole batch return an error instead of a partial list.
 */
#include "skin/tryon_frames.h"

#include <openssl/evp.h>

#include "ordered_jobs.h"
#include "skin/png.h"
#include "skin/resize.h"

namespace skin {

// An unknown key, an absent state, an index past the last frame and a failed encode all give
// nullopt, so the caller cannot tell them apart.
std::optional<std::vector<std::uint8_t>> frame_png(const StateMap& states, std::string_view key,
                                                   std::size_t n) {
  const auto role = parse_role_key(key);
  if (!role) return std::nullopt;
  const auto it = states.find(*role);
  if (it == states.end() || n >= it->second.frames.size()) return std::nullopt;
  auto png = encode_png(it->second.frames[n]);
  if (!png) return std::nullopt;
  return std::move(*png);
}

ImportResult<std::string> frame_data_url(const Frame& frame, std::uint32_t px) {
  auto png = encode_png(resize_rgba(frame, px, px));
  if (!png) return std::unexpected(std::move(png.error()));
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::string out(kPrefix);
  // Base64 turns each started group of 3 bytes into 4 characters: 10 bytes give 4 * (12 / 3) = 16.
  const std::size_t encoded = 4 * ((png->size() + 2) / 3);
  out.resize(kPrefix.size() + encoded + 1);  // EVP_EncodeBlock writes a terminating NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + kPrefix.size()),
                                png->data(), static_cast<int>(png->size()));
  // The returned count leaves out the NUL, so this trims the extra byte again.
  out.resize(kPrefix.size() + static_cast<std::size_t>(n));
  return out;
}

ImportResult<std::vector<TryonFrames>> state_frames_at_size(const StateMap& states,
                                                            std::uint32_t px) {
  std::vector<TryonFrames> out;
  out.reserve(states.size());
  // Every frame is independent of the others: the lists are laid out first, then the
  // frames are rendered into their places on a few threads.
  struct Job {
    const Frame* frame;
    std::string* url;
  };
  std::vector<Job> jobs;
  for (const auto& [role, state] : states) {
    TryonFrames t;
    t.key = std::string(role_key(role));
    t.frames.resize(state.frames.size());
    t.delay = state.frame_ms;
    const float size = state.frames.empty() ? 0.0f : static_cast<float>(state.frames.front().width);
    // The hotspot is taken at the pixel's centre, as a fraction of the first frame's width: x = 15
    // in a 32-pixel frame gives 15.5 / 32 = 0.484375.
    t.hot = {(static_cast<float>(state.hotspot.x) + 0.5f) / size,
             (static_cast<float>(state.hotspot.y) + 0.5f) / size};
    out.push_back(std::move(t));
  }
  // Walks the unchanged map in the same order as above, so out[s] belongs to the current state.
  // The job pointers stay valid because neither `out` nor its frame lists are resized from here
  // on.
  std::size_t s = 0;
  for (const auto& [role, state] : states) {
    for (std::size_t k = 0; k < state.frames.size(); ++k) {
      jobs.push_back(Job{&state.frames[k], &out[s].frames[k]});
    }
    ++s;
  }
  // One slot per job, so no two jobs write to the same element.
  std::vector<std::optional<ImportFailure>> failures(jobs.size());
  const std::size_t bad =
      detail::run_ordered(jobs.size(), detail::job_threads(jobs.size()), [&](std::size_t i) {
        auto url = frame_data_url(*jobs[i].frame, px);
        if (!url) {
          failures[i] = std::move(url.error());
          return false;
        }
        *jobs[i].url = std::move(*url);
        return true;
      });
  if (bad < jobs.size()) return std::unexpected(std::move(*failures[bad]));
  return out;
}

}  // namespace skin
