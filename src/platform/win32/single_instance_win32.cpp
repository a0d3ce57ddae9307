/*
 * Decides through a named mutex whether this process is the first instance, and uses a named event
 * to wake the first one from a later start. acquire creates both objects; the first instance keeps
 * their handles until release or destruction, while a later one signals the event and closes its
 * own. The first instance then polls accept_one.
 */
#include <windows.h>

#include <utility>

#include "platform/win32/single_instance.h"
#include "platform/win32/wide_text.h"

namespace app {

namespace {

std::string last_error_text(const char* what) {
  return std::string(what) + " (os error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

// For example, "demo\app" gives "Local\demo_app.single-instance".
std::wstring SingleInstance::name_for(const std::string& identifier) {
  std::wstring name = platform::widen(identifier);
  for (auto& c : name)
    if (c == L'\\') c = L'_';  // '\' separates namespaces in object names
  return L"Local\\" + name + L".single-instance";
}

std::expected<std::variant<SingleInstance, SingleInstance::HandedOver>, std::string>
SingleInstance::acquire(const std::wstring& name) {
  // The event exists before the mutex, so a later start always finds something to signal, even
  // while the first instance is still starting. Default security: only this user opens them.
  HANDLE show = CreateEventW(nullptr, FALSE, FALSE, (name + L".show").c_str());
  if (!show) return std::unexpected(last_error_text("cannot create the single-instance event"));
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  // Read at once: a successful CreateMutexW also sets the last error, and only that tells a new
  // mutex from an existing one.
  const DWORD created = GetLastError();
  if (!mutex) {
    CloseHandle(show);
    return std::unexpected(last_error_text("cannot create the single-instance mutex"));
  }
  if (created == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    const bool sent = SetEvent(show);
    CloseHandle(show);
    if (!sent) return std::unexpected(last_error_text("cannot reach the running instance"));
    return HandedOver{};
  }
  return SingleInstance(mutex, show);
}

// Emptying the source keeps its destructor from giving up the guard while acquire's result is
// moved to the caller.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)),
      show_event_(std::exchange(other.show_event_, nullptr)) {}

SingleInstance::~SingleInstance() { release(); }

// A zero timeout only polls. A successful wait resets the event, and signals set between two calls
// merge into one.
bool SingleInstance::accept_one() {
  return show_event_ && WaitForSingleObject(show_event_, 0) == WAIT_OBJECT_0;
}

// Can be called repeatedly, as the destructor does after an explicit release. ReleaseMutex works
// only on the thread that called acquire.
void SingleInstance::release() {
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
  if (show_event_) {
    CloseHandle(show_event_);
    show_event_ = nullptr;
  }
}

}  // namespace app
