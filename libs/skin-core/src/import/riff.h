// A walker over RIFF chunk lists, kept apart from the formats that use it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace skin::riff {

struct Chunk {
  std::array<char, 4> id{};
  std::span<const std::uint8_t> data;

  bool is(std::string_view four) const {
    return four.size() == 4 && std::string_view(id.data(), 4) == four;
  }
};

enum class WalkError : std::uint8_t { kChunkSize };

// Calls `visit` for each chunk of the region in order. A chunk's data must end inside the
// region; an odd size is followed by one pad byte; fewer than 8 bytes left end the walk.
// `visit` answers false to stop early.
std::expected<void, WalkError> walk(std::span<const std::uint8_t> region,
                                    const std::function<bool(const Chunk&)>& visit);

// A little-endian 32-bit value at `offset`, or none when it would pass the end.
std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> data, std::size_t offset);

}  // namespace skin::riff
