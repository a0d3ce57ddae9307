/*
 * Implements the file calls with POSIX descriptors, turning errno into error codes; a NewFile owns
 * its descriptor from create until its destructor closes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace skin::files {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
  // O_NOFOLLOW guards only the last path component: a link there fails the open, links in parent
  // folders are followed. Mode 0600 applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return NewFile(fd);
}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::error_code NewFile::write(std::span<const char> data) {
  // A write may take fewer bytes than asked, so the loop resumes at `done`; a signal's EINTR just
  // repeats the call.
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t w = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return last_error();
    if (w == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(w);
  }
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  std::error_code failure;
  // Stops at max_bytes without an error, so a longer file comes back cut.
  while (got < max_bytes) {
    const ssize_t n = ::read(fd, out.data() + got, max_bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      failure = last_error();
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failure) return std::unexpected(failure);
  out.resize(got);
  return out;
}

}  // namespace skin::files
