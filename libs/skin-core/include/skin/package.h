// The skin package (skin.json with PNG frames in a zip): reader, manifest JSON and hash.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"

namespace skin {

inline constexpr std::uint64_t kMaxPackageBytes = 41'943'040;  // 40 MiB, writer and reader
inline constexpr std::uint64_t kMaxPackageEntries = 600;
inline constexpr std::uint64_t kMaxPackageEntryBytes = 2'097'152;  // per extracted entry
inline constexpr std::uint64_t kMaxManifestBytes = 65'536;
inline constexpr std::uint64_t kImageDecoderMemoryLimit = 67'108'864;  // 64 MiB
inline constexpr std::string_view kManifestName = "skin.json";

// Parses skin.json. Records (the manifest, each state entry) refuse a member given twice;
// in the maps (states, names, descriptions) the last of equal keys counts. Failure text:
// "json: " and the reason.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// Compact JSON, keys in declared order; empty optional members left out; states sorted
// by key bytes; no cover.
std::string write_manifest(const Manifest& manifest);

// Reads a package through the scratch folder, which is emptied first and removed again
// afterwards. Failures: Message and Import (kind invalid), Io, Cursor ("zip: ...").
ImportResult<Skin> read_skin_set(std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& folder);
inline ImportResult<Skin> read_skin_set(const std::filesystem::path& folder,
                                        std::span<const std::uint8_t> bytes) {
  return read_skin_set(bytes, folder);
}

// SHA-256 over the states in role order; metadata is not hashed.
std::array<std::uint8_t, 32> skin_content_hash(const Skin& skin);

// Decodes PNG bytes to RGBA8, refusing a side above max_side and decoder memory above
// max_memory. Failure: Message "image: {error}".
ImportResult<Frame> decode_image_limited(std::span<const std::uint8_t> bytes,
                                         std::uint32_t max_side,
                                         std::uint64_t max_memory = kImageDecoderMemoryLimit);

}  // namespace skin
