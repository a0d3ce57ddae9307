// A skin's states as the try-on view shows them: PNG frames and data URLs at one size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin {

// One state's try-on animation.
struct TryonFrames {
  std::string key;
  std::vector<std::string> frames;  // PNG data URLs
  std::uint32_t delay = 0;
  std::array<float, 2> hot{0.0f, 0.0f};

  bool operator==(const TryonFrames&) const = default;
};

// PNG of frame n of the state named by key; none when any step fails.
std::optional<std::vector<std::uint8_t>> frame_png(const StateMap& states, std::string_view key,
                                                   std::size_t n);

// resize to px x px, encode_png, "data:image/png;base64,..." .
ImportResult<std::string> frame_data_url(const Frame& frame, std::uint32_t px);

// One TryonFrames per state in role order, or the first failure.
ImportResult<std::vector<TryonFrames>> state_frames_at_size(const StateMap& states,
                                                            std::uint32_t px);

}  // namespace skin
