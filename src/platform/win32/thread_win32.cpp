// Built only by the Windows build; the Linux build uses platform/linux/thread_posix.cpp.
#ifdef _WIN32

#include <windows.h>

#include <memory>

#include "platform/thread.h"
#include "platform/win32/wide_text.h"

namespace app {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

// SetThreadDescription exists from Windows 10 1607 on; older systems keep the thread unnamed.
void name_this_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(GetCurrentThread(), platform::widen(name).c_str());
}

DWORD WINAPI run(LPVOID p) {
  std::unique_ptr<Start> s(static_cast<Start*>(p));
  name_this_thread(s->name);
  s->body();
  return 0;
}

}  // namespace

std::expected<void, std::string> start_named_thread(const std::string& name,
                                                    std::size_t stack_bytes,
                                                    std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  HANDLE thread = CreateThread(nullptr, stack_bytes, run, start.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread)
    return std::unexpected("cannot start thread `" + name + "`: error " +
                           std::to_string(GetLastError()));
  start.release();  // the thread owns it now
  CloseHandle(thread);
  return {};
}

}  // namespace app

#endif
