// The few file calls of the package reader that differ between operating systems, one
// implementation per system (file_io_posix.cpp, file_io_win32.cpp). Neither follows a
// symbolic link (or reparse point) in the place of the file itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace skin::files {

// A regular file created or emptied for writing from its start.
class NewFile {
 public:
  static std::expected<NewFile, std::error_code> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  // All of `data`, or the error; a write that accepts no bytes is an I/O error.
  std::error_code write(std::span<const char> data);

 private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// At most `max_bytes` from the start of a regular file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes);

}  // namespace skin::files
