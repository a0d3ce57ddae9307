/*
 * Turns a page's request into a decision (refuse it, do a built-in window operation, or run one of
 * the program's commands) and turns answers back into HTTP form. The checks run from sender and
 * origin through method and name to permission, and the body is read only after all of them, so a
 * refused caller never gets its payload parsed. The remaining functions build the addresses and
 * the scripts through which pages send commands and receive events. No state is kept here between
 * calls.
 */
#include "shell/ipc.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "config/app_config.h"
#include "ql/json.h"

namespace app::ipc {

namespace {

// The array size must match the number of rows. More rows do not compile; with fewer, the spare
// entries would pair an empty name with the first enum value, and an empty command name would then
// match WindowClose.
constexpr std::array<std::pair<std::string_view, BuiltIn>, 8> kBuiltIns{{
    {"window_close", BuiltIn::WindowClose},
    {"window_minimize", BuiltIn::WindowMinimize},
    {"window_show", BuiltIn::WindowShow},
    {"window_set_focus", BuiltIn::WindowSetFocus},
    {"window_start_dragging", BuiltIn::WindowStartDragging},
    {"window_toggle_maximize", BuiltIn::WindowToggleMaximize},
    {"window_unminimize", BuiltIn::WindowUnminimize},
    {"open_url", BuiltIn::OpenUrl},
}};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the stored names are lowered, so `name` must be given in lower case. The result points into
// the map and lasts only as long as its entry.
const std::string* header(const std::map<std::string, std::string>& headers,
                          std::string_view name) {
  for (const auto& [k, v] : headers)
    if (lower(k) == name) return &v;
  return nullptr;
}

Decision refuse(int status, std::string_view text) {
  Decision d;
  d.kind = Decision::Kind::Refuse;
  d.refusal = text_failure(status, text);
  return d;
}

}  // namespace

// Leading slashes are dropped, so "index.html" and "/index.html" give the same address; an empty
// page gives the origin and a single slash.
std::string app_page_url(std::string_view page) {
  std::string url(kAppOrigin);
  url += '/';
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  url += page;
  return url;
}

bool app_page_address(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // The origin followed by its path: "lumetto://localhost.evil/" or "lumetto://localhost@x/"
  // are other hosts.
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.starts_with(prefix);
}

// The match is exact and case-sensitive. decide asks here first, so a built-in name hides a
// program command of the same name.
std::optional<BuiltIn> builtin_command(std::string_view name) {
  for (const auto& [n, b] : kBuiltIns)
    if (n == name) return b;
  return std::nullopt;
}

bool window_may_call_builtin(std::string_view label, BuiltIn) {
  // Only the main window gets the window operations and the opener; the overlay's event
  // operations need no command here.
  return label == "main";
}

// Decodes once only: "%2541" becomes "%41", not "A". A plus sign stays a plus sign.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" has size 2, and 0 + 2 >= 2 fails it, while "%41" has size
    // 3 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int h = hex(text[i + 1]), l = hex(text[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    // For "%41" this is 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

std::string bridge_script(std::string_view label) {
  // Only the app's own origin gets the bridge; an outside page in an app window sees nothing.
  std::string s;
  s += "(() => {\n";
  s += "  if (location.protocol !== \"" + std::string(kAppScheme) + ":\") return;\n";
  // A second run in the same document keeps the first object; a new one would lose the registered
  // listeners and add the click handler twice.
  s += "  if (window.__LUMETTO__) return;\n";
  s += "  const listeners = new Map();\n";
  s += "  const ipc = " + ql::json_quote(kIpcBase) + ";\n";
  s += "  window.__LUMETTO__ = {\n";
  s += "    ipc,\n";
  s += "    skin: " + ql::json_quote(kSkinBase) + ",\n";
  s += "    label: " + ql::json_quote(label) + ",\n";
  s += "    listeners,\n";
  // Dispatch walks a copy of the set, so a listener may add or remove listeners while it runs, and
  // one that throws is logged without stopping the rest.
  s += R"JS(    dispatch(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  };
  // Links that ask for a new browsing context open in the system's handler.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    fetch(ipc + "open_url", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ url: url.href }),
    }).catch(() => {});
  });
})();
)JS";
  return s;
}

std::string_view frame_guard_script() {
  return "if (window.top !== window.self) { window.stop(); document.open(); document.close(); }";
}

// The leading && makes the script do nothing in a page without the bridge. An empty payload
// becomes null because JSON.parse fails on an empty string.
std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  // The payload travels as a string literal and is parsed in the page, so no text of any kind
  // can become script.
  const std::string payload = payload_json.empty() ? "null" : std::string(payload_json);
  return "window.__LUMETTO__&&window.__LUMETTO__.dispatch(" + ql::json_quote(event) +
         ",JSON.parse(" + ql::json_quote(payload) + "))";
}

// The body is a JSON string, quotes included, so a page can parse a refusal just as it parses any
// other failure.
HttpAnswer text_failure(int status, std::string_view text) {
  const std::string body = ql::json_quote(text);
  return {status, "application/json", {body.begin(), body.end()}};
}

HttpAnswer to_http(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Json:
      return {200, "application/json", {answer.text.begin(), answer.text.end()}};
    case Answer::Kind::Bytes:
      return {200, "application/octet-stream", answer.bytes};
    case Answer::Kind::Failure:
      break;
  }
  return {400, "application/json", {answer.text.begin(), answer.text.end()}};
}

Decision decide(const std::optional<std::string>& sender, Request request,
                const ExtraPermission& also_allowed) {
  // The sender is the web view the request came from; a view that is not one of the app's
  // windows, or a page of another origin in an app window, gets nothing.
  if (!sender) return refuse(403, "the command channel is not open to this page");
  // A missing origin is refused just like a wrong one.
  if (!request.origin || *request.origin != kAppOrigin)
    return refuse(403, "the command channel is not open to this origin");
  if (lower(request.method) != "post") return refuse(405, "commands are sent with POST");

  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The query is cut off before decoding, so an escaped "%3F" stays part of the name.
  // "/app%5Finfo?x=1" becomes "app%5Finfo" and then "app_info". Without a query, find gives npos
  // and the whole path is kept.
  path = path.substr(0, path.find('?'));
  auto name = percent_decode(path);
  if (!name) return refuse(400, "the command name is not well formed");

  Decision d;
  d.call.name = std::move(*name);
  d.call.window = *sender;
  if (auto b = builtin_command(d.call.name)) {
    if (!window_may_call_builtin(*sender, *b))
      return refuse(403, Router::not_allowed_text(d.call.name));
    d.kind = Decision::Kind::BuiltIn;
    d.builtin = *b;
  } else {
    // also_allowed can only add to the configured permissions. It is tested before the call
    // because calling an empty std::function throws.
    if (!config::window_may_call(*sender, d.call.name) &&
        !(also_allowed && also_allowed(*sender, d.call.name)))
      return refuse(403, Router::not_allowed_text(d.call.name));
    d.kind = Decision::Kind::App;
  }

  const std::string* type = header(request.headers, "content-type");
  // Comparing the start lets parameters follow the type. Any other type, or none, is read as JSON.
  if (type && lower(*type).starts_with("application/octet-stream")) {
    d.call.raw = true;
    d.call.bytes = std::move(request.body);
    // Commands read their headers by lower-case name, whatever case the page used.
    for (const auto& [k, v] : request.headers) {
      std::string key = lower(k);
      if (key.starts_with("x-")) d.call.headers[key] = v;
    }
    return d;
  }
  // A command without arguments may send no body at all; it gets null instead of a parse error.
  if (request.body.empty()) {
    d.call.args = nullptr;
    return d;
  }
  std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
  auto parsed = ql::parse_json_strict(text);
  if (!parsed)
    return refuse(400, "invalid arguments for command " + d.call.name + ": " + parsed.error());
  d.call.args = std::move(*parsed);
  return d;
}

}  // namespace app::ipc
