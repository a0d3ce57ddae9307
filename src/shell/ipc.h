// The command channel between the app's pages and the back end, without the web view.
//
// A page POSTs to ipc://localhost/<command> (the name percent-encoded), with a JSON body
// (Content-Type application/json) or raw bytes (application/octet-stream) plus "x-" headers.
// The shell knows the sender by its web view; the page's own claims (its label, its origin
// header) only ever narrow what it may do. The answer is 200 with the success value (JSON, or
// bytes as application/octet-stream) or a non-200 status whose JSON body is the failure value.
//
// Built-in shell commands (answered by the shell, never by the router):
//   window_close, window_minimize, window_show, window_set_focus, window_start_dragging,
//   window_toggle_maximize, window_unminimize  - act on the calling window;
//   open_url {url}                             - opens an http, https, mailto or tel address.
// Window `main` may call all of them; `fx-overlay` none (its event listening is page-local:
// the bridge script keeps the listeners); every other window has no command channel at all.
// Of the program's own commands each window may call those its page uses (config).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/router.h"

namespace app::ipc {

inline constexpr std::string_view kAppScheme = "lumetto";
inline constexpr std::string_view kAppOrigin = "lumetto://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcBase = "ipc://localhost/";
inline constexpr std::string_view kSkinScheme = "skin";
inline constexpr std::string_view kSkinBase = "skin://localhost/";

// Whether a web view may show this address in an app window: the app's own pages (and the
// empty about:blank / about:srcdoc documents), nothing else.
bool app_page_address(std::string_view uri);

// The app page address of a page name ("index.html" -> "lumetto://localhost/index.html").
std::string app_page_url(std::string_view page);

enum class BuiltIn {
  WindowClose,
  WindowMinimize,
  WindowShow,
  WindowSetFocus,
  WindowStartDragging,
  WindowToggleMaximize,
  WindowUnminimize,
  OpenUrl,
};
std::optional<BuiltIn> builtin_command(std::string_view name);
bool window_may_call_builtin(std::string_view label, BuiltIn command);

// One request of the command scheme as the web view hands it over.
struct Request {
  std::string method;
  std::string path;                            // "/app_info"
  std::optional<std::string> origin;           // the Origin header
  std::map<std::string, std::string> headers;  // every header, names as sent
  std::vector<std::uint8_t> body;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// What the shell does with a request.
struct Decision {
  enum class Kind { Refuse, BuiltIn, App } kind = Kind::Refuse;
  HttpAnswer refusal;  // Refuse: the answer to send
  BuiltIn builtin{};   // BuiltIn: which one
  CommandCall call;    // BuiltIn and App: the decoded call
};

// Commands a window may call beyond its configured ones (test builds' own commands).
using ExtraPermission = std::function<bool(std::string_view label, std::string_view command)>;

// sender: the label of the calling web view, or none when the view is not one of the app's
// windows. Checks sender, method and origin, decodes the name, applies the window's
// permissions and reads the payload.
Decision decide(const std::optional<std::string>& sender, Request request,
                const ExtraPermission& also_allowed = {});

// The HTTP form of an answer: 200 for success, 400 for a failure value.
HttpAnswer to_http(const Answer& answer);
// A plain-text failure with its status (403 refused, 404 not found, ...).
HttpAnswer text_failure(int status, std::string_view text);

// The script every shell injects at document start into the app's own pages: window.__LUMETTO__
// (the command and `skin` bases, the window's label, the event listeners and their dispatcher)
// and the hand-over of links that ask for a new browsing context to the opener.
std::string bridge_script(std::string_view label);
// The script every shell injects at document start into every frame of the app's windows: a
// page in a frame stops loading at once. The page policy's frame-ancestors 'none' says the same,
// but a web view need not apply it to the app's own scheme.
std::string_view frame_guard_script();
// The script that hands one event (payload: compact JSON text, empty for null) to a page's
// dispatcher.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

// "%41pp" -> "App"; fails on a bad escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace app::ipc
