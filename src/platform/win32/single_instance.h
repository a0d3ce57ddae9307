// The single-instance guard on Windows: a named mutex in the logon session's namespace, keyed by
// the application identifier. A later start signals the first instance's named "show" event and
// ends; the first instance's loop waits on that event and shows its main window.
#pragma once

#include <expected>
#include <string>
#include <variant>

namespace app {

class SingleInstance {
 public:
  // The base name of the guard's objects for an identifier ("Local\" + a name without '\').
  static std::wstring name_for(const std::string& identifier);

  struct HandedOver {};  // another instance runs and was asked to show itself
  // Answers the guard of the first instance, HandedOver in a later one, or an error text.
  static std::expected<std::variant<SingleInstance, HandedOver>, std::string> acquire(
      const std::wstring& name);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  // The auto-reset event a later start signals; the shell's loop waits on it.
  void* show_event() const { return show_event_; }
  // Answers true once for each time a later start asked the instance to show itself.
  bool accept_one();
  // Gives the guard up (before a restart starts the next process).
  void release();

 private:
  SingleInstance(void* mutex, void* show_event) : mutex_(mutex), show_event_(show_event) {}
  void* mutex_ = nullptr;
  void* show_event_ = nullptr;
};

}  // namespace app
