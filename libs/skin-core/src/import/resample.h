// The even spread of long animations over at most 24 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skin {

// Which of n input frames the output keeps: floor(j * n / count) for count = min(n, 24).
std::vector<std::size_t> resample_indices(std::size_t n);

// floor(total / count) with the total summed without overflow; 100 when count is 0.
std::uint32_t resampled_frame_ms(const std::vector<std::uint32_t>& durations_ms, std::size_t count);

}  // namespace skin
