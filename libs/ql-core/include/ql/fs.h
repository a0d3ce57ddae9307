// Whole-file reads and crash-safe whole-file writes: the file calls of the library, one
// implementation per operating system (fs_posix.cpp, fs_win32.cpp; fs.cpp is shared).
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

// Removes the folders "<prefix><pid>-<n>" directly under `dir` whose process no longer runs
// (scratch folders of work that was killed half-way); those of running processes stay.
void remove_stale_scratch_folders(const std::filesystem::path& dir, std::string_view prefix);

// Replaces the bytes of an existing file where it stands, without following a link: for when
// a new file cannot be put in its place.
std::error_code overwrite_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Keeps a folder of secrets to its owner: 0700 on POSIX when it belongs to the user; on Windows
// the user's profile folders are private already, so nothing changes there.
void make_folder_private(const std::filesystem::path& dir);

}  // namespace ql
