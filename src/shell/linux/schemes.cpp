// The app's URI schemes: its pages (`lumetto:`), the command channel (`ipc:`) and the skin
// images (`skin:`), and the built-in commands the shell answers itself.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include "app/router.h"
#include "ql/http_client.h"
#include "ql/json.h"
#include "shell/ipc.h"
#include "shell/linux/shell_parts.h"

namespace app {

void finish_now(WebKitURISchemeRequest* request, SchemeAnswer a) {
  auto* owned = new std::vector<std::uint8_t>(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string reason(ql::http_reason_phrase(static_cast<std::uint16_t>(a.status)));
  webkit_uri_scheme_response_set_status(response, a.status,
                                        reason.empty() ? "Unknown" : reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (a.cors) {
    // Without it the page sees only a failed load, although the handler has run.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(ipc::kAppOrigin).c_str());
  }
  // Once headers are set by hand, Content-Type must be among them; an empty answer without a
  // type (a skin 404) carries none.
  if (!a.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
    soup_message_headers_append(headers, "Content-Type", a.content_type.c_str());
  }
  if (!a.csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", a.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

namespace {

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        auto& m = *static_cast<std::map<std::string, std::string>*>(data);
        m[name] = value;
      },
      &out);
  return out;
}

std::optional<std::string> header_value(const std::map<std::string, std::string>& headers,
                                        std::string_view name) {
  for (const auto& [k, v] : headers)
    if (g_ascii_strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
  return {};
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // The body is held in memory; when the stream can tell its size, read it into one buffer of
  // that size (no growth copies of a large body).
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    const goffset at = g_seekable_tell(G_SEEKABLE(stream));
    if (g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
      const goffset end = g_seekable_tell(G_SEEKABLE(stream));
      g_seekable_seek(G_SEEKABLE(stream), at, G_SEEK_SET, nullptr, nullptr);
      if (end > at) body.reserve(static_cast<std::size_t>(end - at));
    }
  }
  std::uint8_t chunk[64 * 1024];
  while (true) {
    gsize got = 0;
    const gboolean ok =
        g_input_stream_read_all(stream, chunk, sizeof chunk, &got, nullptr, nullptr);
    body.insert(body.end(), chunk, chunk + got);
    if (!ok || got < sizeof chunk) break;
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

DesktopShell::Pending::Pending(DesktopShell* s, WebKitURISchemeRequest* r) : shell(s), request(r) {
  g_object_ref(r);
}

DesktopShell::Pending::~Pending() {
  if (!done.exchange(true))
    post({500,
          "application/json",
          bytes(ql::json_quote("the request ended without an answer")),
          {}});
}

void DesktopShell::Pending::answer(SchemeAnswer a) {
  if (done.exchange(true)) return;
  post(std::move(a));
}

void DesktopShell::Pending::post(SchemeAnswer a) {
  WebKitURISchemeRequest* r = request;
  if (shell->on_main_thread()) {  // a synchronous answer: no extra turn of the loop
    finish_now(r, std::move(a));
    g_object_unref(r);
    return;
  }
  shell->run_on_main([r, a = std::move(a)]() mutable {
    finish_now(r, std::move(a));
    g_object_unref(r);
  });
}

std::optional<std::string> DesktopShell::sender_of(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto it = views_.find(view);
  if (it == views_.end()) return {};
  Window* w = find(it->second);
  if (!w || !w->app) return {};
  // A request of a page other than the app's own (a plain <img> sends no Origin) gets nothing.
  const char* page = webkit_web_view_get_uri(view);
  if (!ipc::app_page_address(page ? page : "")) return {};
  return it->second;
}

void DesktopShell::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = self->assets_.serve(path ? path : "/");
  if (!served) {
    const std::string msg = served.error();
    finish_now(request, {404, "text/plain; charset=utf-8", {msg.begin(), msg.end()}, {}, false});
    return;
  }
  finish_now(request, {200, served->mime, std::move(served->body),
                       served->html ? self->config_.csp : std::string(), false});
}

void DesktopShell::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  auto pending = std::make_shared<Pending>(self, request);
  ipc::Request r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  r.path = path ? path : "";
  r.headers = request_headers(request);
  r.origin = header_value(r.headers, "Origin");
  const auto sender = self->sender_of(request);
  // The body is read only for a sender that may be answered at all.
  if (sender && r.origin && *r.origin == ipc::kAppOrigin) r.body = read_body(request);

  ipc::ExtraPermission test_commands;
  if (self->test_hooks_)
    test_commands = [hooks = self->test_hooks_.get()](std::string_view label,
                                                      std::string_view command) {
      return hooks->allows(label, command);
    };
  ipc::Decision d = ipc::decide(sender, std::move(r), test_commands);
  switch (d.kind) {
    case ipc::Decision::Kind::Refuse:
      pending->answer_http(d.refusal);
      return;
    case ipc::Decision::Kind::BuiltIn: {
      Window* w = self->find(*sender);
      std::string url;
      if (d.builtin == ipc::BuiltIn::OpenUrl) {
        Args args(d.call);
        auto u = args.text("url");
        if (!u) {
          pending->answer_http(ipc::text_failure(400, u.error()));
          return;
        }
        url = *u;
      }
      self->answer_builtin(*w, d.builtin, url, pending);
      return;
    }
    case ipc::Decision::Kind::App:
      break;
  }
  if (Window* w = self->find(*sender);
      w && self->test_hooks_ && self->test_hooks_->on_command(*w, d.call, pending))
    return;
  const std::string name = d.call.name;
  const bool handled =
      self->router_ && self->router_->invoke(std::move(d.call), [pending](Answer a) {
        pending->answer_http(ipc::to_http(a));
      });
  if (!handled) pending->answer_http(ipc::text_failure(404, Router::not_found_text(name)));
}

void DesktopShell::answer_builtin(Window& w, ipc::BuiltIn builtin, const std::string& url,
                                  std::shared_ptr<Pending> pending) {
  const ipc::HttpAnswer ok{200, "application/json", Pending::bytes("null")};
  GtkWindow* win = GTK_WINDOW(w.gtk);
  switch (builtin) {
    case ipc::BuiltIn::WindowClose:
      pending->answer_http(ok);
      // After the answer has gone out: closing may end the program.
      run_on_main([this, label = w.label] {
        if (Window* x = find(label)) gtk_window_close(GTK_WINDOW(x->gtk));
      });
      return;
    case ipc::BuiltIn::WindowMinimize:
      gtk_window_iconify(win);
      break;
    case ipc::BuiltIn::WindowShow:
      gtk_widget_show_all(w.gtk);
      break;
    case ipc::BuiltIn::WindowSetFocus:
      focus_window(w.label);
      break;
    case ipc::BuiltIn::WindowStartDragging: {
      GdkDisplay* display = gtk_widget_get_display(w.gtk);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkWindow* gdk = gtk_widget_get_window(w.gtk);
      // The press that asked for the move may have been released before the request came: a
      // move started now would hold the window to the pointer with no button to end it.
      GdkModifierType buttons{};
      if (gdk) gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &buttons);
      if (!gdk || !(buttons & GDK_BUTTON1_MASK)) break;
      const guint32 t =
          gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
      // The web view saw the press but will never see its release: the window manager takes
      // the pointer for the move. Still thinking the button down, it would take the next press
      // for none, and the first click after a move (one half of a double click) would be lost.
      if (GdkWindow* view = w.view ? gtk_widget_get_window(GTK_WIDGET(w.view)) : nullptr) {
        GdkEvent* up = gdk_event_new(GDK_BUTTON_RELEASE);
        up->button.window = GDK_WINDOW(g_object_ref(view));
        up->button.send_event = TRUE;
        up->button.time = t;
        gdk_window_get_device_position_double(view, pointer, &up->button.x, &up->button.y, nullptr);
        up->button.x_root = x;
        up->button.y_root = y;
        up->button.state = buttons;
        up->button.button = 1;
        gdk_event_set_device(up, pointer);
        gtk_widget_event(GTK_WIDGET(w.view), up);
        gdk_event_free(up);
      }
      gtk_window_begin_move_drag(win, 1, x, y, t);
      break;
    }
    case ipc::BuiltIn::WindowToggleMaximize:
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      break;
    case ipc::BuiltIn::WindowUnminimize:
      gtk_window_deiconify(win);
      break;
    case ipc::BuiltIn::OpenUrl:
      if (auto opened = open_url(url); !opened) {
        pending->answer_http(ipc::text_failure(400, opened.error()));
        return;
      }
      break;
  }
  pending->answer_http(ok);
}

void DesktopShell::on_skin_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  auto pending = std::make_shared<Pending>(self, request);
  const auto headers = request_headers(request);
  const auto origin = header_value(headers, "Origin");
  // An image without crossorigin sends no Origin; one that sends it must be the app's.
  if (!self->sender_of(request) || (origin && *origin != ipc::kAppOrigin)) {
    pending->answer_http(ipc::text_failure(403, "the skin scheme is not open to this page"));
    return;
  }
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "";
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  path = path.substr(0, path.find('?'));
  SkinHandler handler;
  {
    std::lock_guard lock(self->handlers_mu_);
    handler = self->skin_handler_;
  }
  if (!handler) {
    pending->answer_http(ipc::text_failure(404, "no skin image at " + path));
    return;
  }
  self->skin_pool_.post([handler, path, pending] {
    handler(path, [pending](SkinAnswer a) {
      pending->answer({a.status, a.content_type, std::move(a.body), {}});
    });
  });
}

}  // namespace app
