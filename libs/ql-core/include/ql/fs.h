// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ql {

// Reads a regular file whole. A folder, a missing file or one larger than max_bytes fails
// (EISDIR, ENOENT, EFBIG).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes = 64ull << 20);

// Writes a fresh temporary file beside the target, flushes it to disk and renames it over
// the target, so a crash at any moment leaves the old file or the new one, never a torn one.
// Temporary files of a writer that was killed are removed when the target is next written.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  unsigned mode = 0600);

// Removes the temporary files that writes of `path` left behind when their process died
// mid-write (those of running processes stay: they may be about to rename theirs).
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace ql
