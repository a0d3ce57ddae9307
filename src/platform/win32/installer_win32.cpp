// The verified update installer, handed to Windows: written into a fresh folder of the user's
// own temporary folder and started detached.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/installer.h"
#include "platform/win32/wide_text.h"

namespace app::platform {

std::string_view update_target() { return "windows-x86_64"; }

namespace {

// Reads the error code before any other call can replace it. FormatMessageW allocates the text
// itself and stores its address in buf, hence the cast and the LocalFree; a code without a system
// text leaves buf null and becomes "error 1234".
std::string last_error_text(const char* what) {
  const DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = buf ? narrow(buf) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  // System messages end in a line break, which would split the caller's one-line error.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return std::string(what) + ": " + text;
}

// The length test keeps the start pointer inside s. For "Setup.MSI" (9) and ".msi" (4) the last
// four characters, from offset 5, are compared ordinally without regard to case, so the user's
// locale plays no part.
bool ends_with_ci(const std::wstring& s, const wchar_t* tail) {
  const std::wstring t(tail);
  if (s.size() < t.size()) return false;
  return CompareStringOrdinal(s.data() + s.size() - t.size(), static_cast<int>(t.size()), t.data(),
                              static_cast<int>(t.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::expected<void, std::string> start_installer(std::span<const std::uint8_t> bytes,
                                                 std::string_view file_name,
                                                 std::string_view install_mode) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH)
    return std::unexpected(last_error_text("cannot find the temporary folder"));
  // A folder that did not exist before: CreateDirectoryW fails on an existing one, so no other
  // process can have placed a file in it. It inherits the user's own temporary-folder rights.
  std::wstring folder;
  for (unsigned attempt = 0;; ++attempt) {
    // Process id, tick count and attempt number make the name. Only a name already taken leads to
    // another try, 102 at most; other errors end the search at once.
    folder = std::wstring(temp) + L"lumetto-update-" + std::to_wstring(GetCurrentProcessId()) +
             L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(folder.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100)
      return std::unexpected(last_error_text("cannot create a folder for the installer"));
  }
  const std::wstring path = folder + L"\\" + widen(file_name);
  // CREATE_NEW refuses an existing file, and share mode 0 keeps others from opening it until the
  // handle closes.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return std::unexpected(last_error_text("cannot write the installer"));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    // WriteFile counts in a DWORD, so the data goes out in pieces of at most 1 MiB: 2.5 MiB takes
    // writes of 1, 1 and 0.5 MiB when each is complete. A short write only advances done by what
    // was written.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(f, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      auto err = last_error_text("cannot write the installer");
      CloseHandle(f);
      return std::unexpected(err);
    }
    done += wrote;
  }
  const bool flushed = FlushFileBuffers(f);
  // The handle has to be closed before the start below, because a file still open for writing
  // without sharing cannot be run or read by msiexec.
  CloseHandle(f);
  if (!flushed) return std::unexpected(last_error_text("cannot write the installer"));

  // "passive": an MSI package runs with a progress window and no questions; another installer
  // is started as it is.
  std::wstring command;
  // An MSI package is no program, so msiexec opens it, named by its full path in the system
  // directory rather than searched for. The quotes keep paths with spaces whole.
  if (ends_with_ci(path, L".msi")) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    command = L"\"" + std::wstring(system) + L"\\msiexec.exe\" /i \"" + path + L"\"";
    if (install_mode == "passive") command += L" /passive";
  } else {
    command = L"\"" + path + L"\"";
  }
  // CreateProcessW may write into its command line, so it gets a mutable, NUL-terminated copy.
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(), &si,
                      &pi))
    return std::unexpected(last_error_text("cannot start the installer"));
  // Closing these handles does not end the installer; it runs on by itself and its exit code is
  // not awaited.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace app::platform
