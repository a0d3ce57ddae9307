// Limits checked on a property list before libplist parses it. libplist recurses once per
// nesting level and copies an object each time a binary list refers to it, so a small file
// could otherwise exhaust the stack or the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace skin {

inline constexpr std::size_t kMaxPlistDepth = 64;
inline constexpr std::size_t kMaxPlistObjects = 1'000'000;  // counted as parsed, copies included
inline constexpr std::uint64_t kMaxPlistPayload = 134'217'728;  // data and string bytes, likewise

// The reason the list is refused (without the "plist: " prefix), or none.
std::optional<std::string> plist_limit_breach(std::span<const std::uint8_t> data);

}  // namespace skin
