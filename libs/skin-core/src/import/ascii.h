// ASCII-only name rules (no ICU), shared by the decoders, which also build without ICU, and
// by the pack readers.
#pragma once

#include <string>
#include <string_view>

namespace skin::text {

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// The text after the last '/' or '\' (the whole text when it has neither).
std::string_view after_last_separator(std::string_view name);

}  // namespace skin::text
