// UTF-16 little-endian text, as Windows keeps it in packs and in the registry.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace skin::text {

// UTF-16 little-endian to UTF-8; an odd trailing byte is dropped, unpaired surrogates
// become U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace skin::text
