// What the parts of the desktop shell share among themselves (desktop_shell.cpp, schemes.cpp,
// windows.cpp and, in test builds, test_hooks.cpp). Not for use outside this folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/ipc.h"
#include "shell/linux/desktop_shell.h"

namespace app {

struct DesktopShell::Window {
  DesktopShell* shell = nullptr;
  std::string label;
  GtkWidget* gtk = nullptr;
  WebKitWebView* view = nullptr;
  bool app = false;  // one of the app's own pages (bridge, command channel)
  bool minimized = false;
  bool shown = false;  // on screen as last told to the page (`window:shown`)
  bool click_through = false;
  std::function<bool(const std::string&)> on_navigation;
};

// One answer of a URI scheme request.
struct SchemeAnswer {
  int status;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::string csp;  // for pages
  bool cors = true;
};

// Answers the request now. Main thread only.
void finish_now(WebKitURISchemeRequest* request, SchemeAnswer a);

// One request of the command or `skin` scheme waiting for its answer. Answered at most once,
// always on the main thread; a request dropped without an answer is answered 500.
struct DesktopShell::Pending {
  DesktopShell* shell;
  WebKitURISchemeRequest* request;
  std::atomic<bool> done{false};

  Pending(DesktopShell* s, WebKitURISchemeRequest* r);
  ~Pending();
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
  void answer(SchemeAnswer a);
  void answer_http(const ipc::HttpAnswer& h) { answer({h.status, h.content_type, h.body, {}}); }

 private:
  void post(SchemeAnswer a);
};

// The test builds' extra behaviour of the shell (the end-to-end checks drive the program
// through it). Release builds have none: make_test_hooks answers null there.
class ShellTestHooks {
 public:
  virtual ~ShellTestHooks() = default;
  // Once the web context and settings of the app's windows exist.
  virtual void on_init(WebKitWebContext* context, WebKitSettings* settings) = 0;
  // Once a window has been built, before its page loads.
  virtual void on_window(DesktopShell::Window& window) = 0;
  // Whether a window may call this command beyond what the configuration allows it.
  virtual bool allows(std::string_view label, std::string_view command) const = 0;
  // An app command from one of the app's windows; true when the hook has answered it.
  virtual bool on_command(DesktopShell::Window& window, const CommandCall& call,
                          std::shared_ptr<DesktopShell::Pending> pending) = 0;
};

// Defined by test_hooks.cpp in test builds and by no_test_hooks.cpp otherwise.
std::unique_ptr<ShellTestHooks> make_test_hooks(DesktopShell& shell, Router& router);

}  // namespace app
