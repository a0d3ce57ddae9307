// Expanding one .zip of a pack into its accepted entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "skin/import_error.h"

namespace skin {

struct ZipEntry {
  std::string name;  // decoded name, folders included
  std::vector<std::uint8_t> data;
};

struct ExpandedZip {
  std::vector<ZipEntry> accepted;    // .inf and cursor images, in archive order
  std::vector<std::string> ignored;  // base names of the other entries that are not junk
};

// Failures carry no `name` for the zip itself; the caller adds the zip's base name.
ImportResult<ExpandedZip> expand_zip(std::span<const std::uint8_t> data);

}  // namespace skin
