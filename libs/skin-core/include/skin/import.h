// Importing one file as a whole skin: a .cape set or a .zip cursor pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin {

// Size limits of import_files: a .zip may be larger than any other file.
inline constexpr std::size_t kMaxSetFileBytes = 33'554'432;
inline constexpr std::size_t kMaxSetZipBytes = 167'772'160;

// A validated skin from one .cape or .zip (extension in any ASCII case); any other
// extension is import.unsupported.
ImportResult<Skin> import_files(std::span<const std::uint8_t> data, std::string_view ext);

}  // namespace skin
