// Writing a skin as a package: skin.json and one PNG per frame in a zip built in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin {

// The manifest of a skin: its metadata and one entry per state, frames named "{key}/{k}.png".
Manifest manifest_of(const Skin& skin);

// The package bytes. skin.json comes first, deflated at level 6; then every frame of every
// state in role order, stored. Every entry is dated 1980-01-01 00:00:00 with Unix mode 0644,
// so the same skin always gives the same bytes. Failures: Cursor "zip: {error}" from the zip
// writer, Message "image: {error}" from the PNG encoder.
ImportResult<std::vector<std::uint8_t>> write_package_bytes(const Skin& skin);

}  // namespace skin
