// skin.json, the manifest of a skin package: parsing and writing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "skin/model.h"

namespace skin {

// Parses skin.json. Records (the manifest, each state entry) refuse a member given twice;
// in the maps (states, names, descriptions) the last of equal keys counts. Failure text:
// "json: " and the reason.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// Compact JSON, keys in declared order; empty optional members left out; states sorted
// by key bytes; no cover.
std::string write_manifest(const Manifest& manifest);

}  // namespace skin
