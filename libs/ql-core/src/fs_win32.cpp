// The Windows side of ql/fs.h; fs_posix.cpp is the POSIX side. Errors are Win32 codes.
#include <windows.h>

#include <random>

#include "fs_os.h"
#include "ql/fs.h"

namespace ql {

namespace {

// On Windows std::system_category() reads its values as Win32 codes, so callers can compare them
// and print the system's text.
std::error_code win_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
// Used in return statements, where the code is read before ~Handle runs, so CloseHandle cannot
// replace it.
std::error_code last_error() { return win_error(GetLastError()); }

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_running(long pid) {
  // Refused before the cast to DWORD, which would turn -1 into 4294967295.
  if (pid <= 0) return false;
  if (pid == current_process_id()) return true;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's process
  DWORD code = 0;
  // A process object can outlive its process while a handle to it is open, so opening it proves
  // nothing and the exit code decides.
  const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  CloseHandle(p);
  return running;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  // CreateFileW would answer a plain open of a folder with "access denied"; asking first gives a
  // clearer code.
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(win_error(ERROR_DIRECTORY));
  Handle f{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.h, &size)) return std::unexpected(last_error());
  // Checked before the reserve below, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
    return std::unexpected(win_error(ERROR_FILE_TOO_LARGE));
  std::string out;
  out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return std::unexpected(last_error());
    if (n == 0) break;
    // Other writers are let in by the share mode, so the file may grow after its size was taken.
    // Exactly max_bytes still passes.
    if (out.size() + n > max_bytes) return std::unexpected(win_error(ERROR_FILE_TOO_LARGE));
    out.append(buf, n);
  }
  return out;
}

// Fills a new file beside the target, then renames it over the target, so a failed write leaves
// the old content. The same folder means the same volume, which this move needs.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  unsigned /*mode: the folder's access list applies here*/) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(rng());
  std::error_code failed;
  {
    Handle f{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr)};
    // Nothing was created by this call, so there is nothing to delete.
    if (f.h == INVALID_HANDLE_VALUE) return last_error();
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && !failed) {
      // WriteFile takes a 32-bit count: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
      const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!WriteFile(f.h, p, chunk, &n, nullptr)) failed = last_error();
      p += n;
      left -= n;
    }
    // The data is flushed before the rename makes it visible. The block then ends to close the
    // handle, which shares nothing and would block the move.
    if (!failed && !FlushFileBuffers(f.h)) failed = last_error();
  }
  if (!failed &&
      !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    failed = last_error();
  if (failed) {
    DeleteFileW(tmp.c_str());
    return failed;
  }
  remove_stale_temp_files(path);
  return {};
}

std::error_code overwrite_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // A reparse point (link) is opened as itself and refused, never followed.
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
  if (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return win_error(ERROR_ACCESS_DENIED);
  // TRUNCATE_EXISTING never creates a file, so one that vanished since the check is an error.
  Handle f{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return last_error();
  DWORD n = 0;
  if (!WriteFile(f.h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
    return last_error();
  if (n != bytes.size()) return win_error(ERROR_WRITE_FAULT);
  return {};
}

void make_folder_private(const std::filesystem::path&) {}

}  // namespace ql
