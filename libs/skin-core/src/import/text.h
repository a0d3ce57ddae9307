// Text helpers shared by the pack readers: encodings that Windows packs use and the
// ASCII / Unicode rules that names are compared by.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "import/ascii.h"
#include "skin/utf16.h"

namespace skin::text {

bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view text);

// GBK (code page 936) to UTF-8; every invalid or unmapped sequence becomes U+FFFD.
std::string gbk_to_utf8(std::span<const std::uint8_t> bytes);

// Strips Unicode white space (the White_Space property) from both ends.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

// Full Unicode lower-casing (root locale), as used for file-name stems.
std::string unicode_lower(std::string_view text);

}  // namespace skin::text
