// The skin package (skin.json with PNG frames in a zip): its limits and the reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin {

inline constexpr std::uint64_t kMaxPackageBytes = 41'943'040;  // 40 MiB, writer and reader
inline constexpr std::uint64_t kMaxPackageEntries = 600;
inline constexpr std::uint64_t kMaxPackageEntryBytes = 2'097'152;  // per extracted entry
inline constexpr std::uint64_t kMaxManifestBytes = 65'536;
inline constexpr std::string_view kManifestName = "skin.json";

// Reads a package through the scratch folder, which is emptied first and removed again
// afterwards. Failures: Message and Import (kind invalid), Io, Cursor ("zip: ...").
ImportResult<Skin> read_skin_set(std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& folder);

}  // namespace skin
