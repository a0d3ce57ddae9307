// Windows cursor scheme files (.inf) and the matching of file names to cursor roles.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skin/roles.h"

namespace skin {

// The [Strings] section: keys ASCII-lower-cased, values trimmed and unquoted.
using InfStrings = std::map<std::string, std::string>;

// Registry cursor name ("Arrow", "SizeNWSE", ... as in registry_name) → file base name.
using SchemeFiles = std::map<std::string, std::string, std::less<>>;

struct Scheme {
  std::optional<std::string> name;  // [Strings] scheme_name when not blank
  SchemeFiles files;
};

// Reads one .inf (UTF-16LE with BOM, UTF-8 with or without BOM, or GBK). Never fails:
// what cannot be used is left out.
Scheme read_scheme(std::span<const std::uint8_t> data);

// Expands %name% variables from `strings`, then answers the trimmed base name.
std::string read_inf(std::string_view value, const InfStrings& strings);

// read_inf of every comma-separated piece, empty pieces kept so positions stay aligned.
std::vector<std::string> split_inf_list(std::string_view value, const InfStrings& strings);

// The role whose English or Chinese alias equals the file name's normalised stem.
std::optional<CursorRole> alias_role(std::string_view file_name);

}  // namespace skin
