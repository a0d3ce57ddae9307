// Test builds only (LUMETTO_TEST_HOOKS=ON): what the end-to-end checks need of the program.
//   - every app page's load and every window's mapping print E2E_LOADED / E2E_MAPPED lines;
//   - LUMETTO_E2E_SCRIPT names a script run in each app page once it has loaded, and serves a
//     test `skin` handler;
//   - the e2e_* commands drive the shell from inside its pages.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/router.h"
#include "app/selftest.h"
#include "create/skin_scheme.h"
#include "ql/json.h"
#include "shell/linux/shell_parts.h"

namespace app {
namespace {

// A test-only command (test builds only): answers what arrived of a call, so that the
// end-to-end checks can see bodies and headers go through the command channel unchanged.
//   JSON {"bytes": n} -> n bytes 0,1,2,... as a raw answer; anything else -> a description.
//   e2e_log_line {msg} -> an "E2E_LOG " line on standard output, written like a self-test log line:
//   the checks' findings outside self-test mode, where selftest_log refuses (names are 8 to 24
//   bytes).
void register_test_commands(Router& router) {
  router.add("e2e_log_line", Mode::Sync, [](CommandContext& ctx) -> Reply {
    APP_ARG(msg, ctx.args.text("msg"));
    write_protocol_line("E2E_LOG " + escape_log_message(msg));
    return Reply::null();
  });
  router.add("e2e_echo_call", Mode::Async, [](CommandContext& ctx) {
    const auto& call = ctx.call;
    if (!call.raw && call.args.is_object() && call.args.contains("bytes")) {
      std::vector<std::uint8_t> out(call.args["bytes"].get<std::size_t>());
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
      return Reply::bytes(std::move(out));
    }
    // Large bodies are only counted, so that the benchmark's figures stay those of the channel.
    std::uint32_t sum = 0;
    if (call.bytes.size() <= (1u << 20))
      for (auto b : call.bytes) sum = sum * 31 + b;
    nlohmann::json headers = call.headers;
    return Reply::json({{"raw", call.raw},
                        {"size", call.bytes.size()},
                        {"hash", sum},
                        {"headers", headers},
                        {"args", call.args},
                        {"window", call.window}});
  });
}

// Answers "e2e/pixels" with a 2 x 1 PNG (one red, one half-transparent blue pixel), drops the
// responder of "e2e/drop" unanswered; anything else is not found.
void test_skin_handler(std::string path, SkinResponder respond) {
  static const std::vector<std::uint8_t> kPng{
      137, 80,  78,  71,  13,  10,  26,  10, 0,   0,   0,   13,  73, 72,  68,  82, 0,   0,
      0,   2,   0,   0,   0,   1,   8,   6,  0,   0,   0,   244, 34, 127, 138, 0,  0,   0,
      14,  73,  68,  65,  84,  120, 156, 99, 248, 207, 192, 0,   66, 13,  0,   15, 122, 3,
      126, 119, 233, 127, 151, 0,   0,   0,  0,   73,  69,  78,  68, 174, 66,  96, 130};
  if (path == "e2e/pixels") {
    respond({200, "image/png", kPng});
  } else if (path == "e2e/drop") {
    return;
  } else {
    respond({404, "text/plain", {}});
  }
}

// A web view menu as the checks read it: its entries in order, each [action, label, enabled]
// ("-" for a separator); the editing actions by name, any other by its number.
nlohmann::json describe_menu(WebKitContextMenu* menu) {
  nlohmann::json items = nlohmann::json::array();
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      items.push_back("-");
      continue;
    }
    nlohmann::json action;
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        action = "cut";
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        action = "copy";
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        action = "paste";
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        action = "delete";
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        action = "selectAll";
        break;
      default:
        action = static_cast<int>(webkit_context_menu_item_get_stock_action(item));
    }
    // The label is only readable through the older action object.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* old = webkit_context_menu_item_get_action(item);
    const char* label = old ? gtk_action_get_label(old) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    GAction* act = webkit_context_menu_item_get_gaction(item);
    items.push_back({action, label ? label : "", act && g_action_get_enabled(act)});
  }
  return items;
}

class EndToEndHooks final : public ShellTestHooks {
 public:
  explicit EndToEndHooks(DesktopShell& shell) : shell_(shell) {
    if (const char* path = std::getenv("LUMETTO_E2E_SCRIPT")) {
      std::ifstream f(path, std::ios::binary);
      script_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }

  void on_init(WebKitWebContext*, WebKitSettings* settings) override {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  void on_window(DesktopShell::Window& window) override {
    struct Loaded {
      DesktopShell::Window* window;
      const std::string* script;
    };
    g_signal_connect_data(
        window.view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
          auto* l = static_cast<Loaded*>(d);
          if (e != WEBKIT_LOAD_FINISHED || !l->window->app) return;
          const auto ms = g_get_real_time() / 1000;
          std::printf("E2E_LOADED %s %lld\n", l->window->label.c_str(), static_cast<long long>(ms));
          std::fflush(stdout);
          const std::string& script = *l->script;
          if (!script.empty())
            webkit_web_view_evaluate_javascript(v, script.c_str(), script.size(), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }),
        new Loaded{&window, &script_},
        [](gpointer d, GClosure*) { delete static_cast<Loaded*>(d); }, GConnectFlags{});
    g_signal_connect(window.gtk, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       auto* w = static_cast<DesktopShell::Window*>(d);
                       std::printf("E2E_MAPPED %s %lld\n", w->label.c_str(),
                                   static_cast<long long>(g_get_real_time() / 1000));
                       std::fflush(stdout);
                       return FALSE;
                     }),
                     &window);
    // Each web view menu that is about to be shown (the shell's own handler, connected before,
    // stops the signal for one that is not): E2E_MENU <label> <entries>.
    g_signal_connect(window.view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer d) -> gboolean {
                       auto* w = static_cast<DesktopShell::Window*>(d);
                       std::printf("E2E_MENU %s %s\n", w->label.c_str(),
                                   ql::dump_compact(describe_menu(menu)).c_str());
                       std::fflush(stdout);
                       return FALSE;
                     }),
                     &window);
  }

  // The e2e_* commands, from the app's own pages.
  bool allows(std::string_view label, std::string_view command) const override {
    return (label == "main" || label == "fx-overlay") && command.starts_with("e2e_");
  }

  bool on_command(DesktopShell::Window& w, const CommandCall& call,
                  std::shared_ptr<DesktopShell::Pending> pending) override {
    const std::string& name = call.name;
    // The labels of a text field's menu as the page gives them; the router then deals with
    // the call.
    if (name == "app_set_edit_labels") {
      std::printf("E2E_EDIT_LABELS %s\n", ql::dump_compact(call.args).c_str());
      std::fflush(stdout);
    }
    if (!name.starts_with("e2e_")) return false;
    const nlohmann::json parsed = call.args.is_object() ? call.args : nlohmann::json::object();
    const ipc::HttpAnswer ok{200, "application/json", DesktopShell::Pending::bytes("null")};
    if (name == "e2e_report") {
      std::printf("E2E_REPORT %s %s\n", w.label.c_str(),
                  ql::dump_compact(parsed.value("report", nlohmann::json())).c_str());
      std::fflush(stdout);
      pending->answer_http(ok);
      if (parsed.value("exit", false)) shell_.exit(0);
      return true;
    }
    if (name == "e2e_emit") {
      const std::string event = parsed.value("event", "");
      const std::string payload = ql::dump_compact(parsed.value("payload", nlohmann::json()));
      std::expected<void, std::string> err;
      if (parsed.contains("target"))
        err = shell_.emit_to(parsed.value("target", ""), event, payload);
      else
        err = shell_.emit_all(event, payload);
      pending->answer_http(err ? ok : ipc::text_failure(400, err.error()));
      return true;
    }
    if (name == "e2e_overlay") {
      WindowOptions window_options;
      window_options.label = "fx-overlay";
      window_options.url = "overlay.html";
      window_options.width = 400;
      window_options.height = 300;
      window_options.decorations = false;
      window_options.transparent = true;
      window_options.always_on_top = true;
      window_options.skip_taskbar = true;
      window_options.focus = false;
      window_options.click_through = true;
      window_options.center = false;
      auto err = shell_.create_window(window_options);
      pending->answer_http(err ? ok : ipc::text_failure(400, err.error()));
      return true;
    }
    if (name == "e2e_external") {
      // An outside page in a window like the sign-in window; every navigation the hook sees is
      // told to `main`, and any address holding "/blocked" is cancelled.
      WindowOptions window_options;
      window_options.label = parsed.value("label", "wechat-login");
      window_options.url = parsed.value("url", "");
      window_options.external = true;
      window_options.title = "external";
      window_options.width = 500;
      window_options.height = 400;
      window_options.on_navigation = [this](const std::string& url) {
        const bool allow = url.find("/blocked") == std::string::npos;
        shell_.emit_to("main", "e2e:nav",
                       ql::dump_compact(nlohmann::json{{"url", url}, {"allowed", allow}}));
        return allow;
      };
      auto err = shell_.create_window(window_options);
      pending->answer_http(err ? ok : ipc::text_failure(400, err.error()));
      return true;
    }
    if (name == "e2e_hide") {
      auto err = shell_.hide_window(w.label);
      pending->answer_http(err ? ok : ipc::text_failure(400, err.error()));
      return true;
    }
    if (name == "e2e_monitors") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& m : shell_.monitors())
        list.push_back(
            {{"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}, {"scale", m.scale}});
      pending->answer_http(
          {200, "application/json", DesktopShell::Pending::bytes(ql::dump_compact(list))});
      return true;
    }
    if (name == "e2e_restart_once") {
      // The first process restarts; the one it starts (marked by the variable) says so.
      if (std::getenv("LUMETTO_E2E_RESTARTED")) {
        pending->answer_http(
            {200, "application/json", DesktopShell::Pending::bytes("\"restarted\"")});
      } else {
        setenv("LUMETTO_E2E_RESTARTED", "1", 1);
        pending->answer_http(
            {200, "application/json", DesktopShell::Pending::bytes("\"restarting\"")});
        shell_.restart();
      }
      return true;
    }
    if (name == "e2e_stats") {
      // Resident and peak resident memory of this process, in KiB; "reset" restarts the peak.
      if (parsed.value("reset", false)) std::ofstream("/proc/self/clear_refs") << "5";
      std::ifstream f("/proc/self/status");
      std::string line;
      nlohmann::json out = nlohmann::json::object();
      while (std::getline(f, line)) {
        for (const char* key : {"VmRSS", "VmHWM"})
          if (line.starts_with(key)) out[key] = std::stoll(line.substr(line.find(':') + 1));
      }
      const std::string text = ql::dump_compact(out);
      pending->answer_http({200, "application/json", DesktopShell::Pending::bytes(text)});
      return true;
    }
    return false;
  }

 private:
  DesktopShell& shell_;
  std::string script_;
};

}  // namespace

std::unique_ptr<ShellTestHooks> make_test_hooks(DesktopShell& shell, Router& router) {
  register_test_commands(router);
  // The end-to-end checks add their own images under e2e/ beside the draft's frames.
  if (std::getenv("LUMETTO_E2E_SCRIPT"))
    shell.set_skin_handler(
        [draft = skin_scheme_handler(router)](std::string path, SkinResponder respond) {
          if (path.starts_with("e2e/"))
            return test_skin_handler(std::move(path), std::move(respond));
          draft(std::move(path), std::move(respond));
        });
  return std::make_unique<EndToEndHooks>(shell);
}

}  // namespace app
