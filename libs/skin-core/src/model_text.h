// UTF-8 helpers for metadata cleaning: lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skin::text {

// The first n characters of s, cut at a character boundary; bytes kept as they are.
std::string_view first_chars(std::string_view s, std::size_t n);

// s without leading and trailing Unicode white space.
std::string_view trim_white(std::string_view s);

// Drops U+0000..U+001F and U+007F..U+009F except LF; malformed bytes become U+FFFD.
std::string drop_controls(std::string_view s);

}  // namespace skin::text
