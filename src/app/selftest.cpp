#include "app/selftest.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/router.h"
#include "app/tray.h"
#include "effects/fx_tracker.h"
#include "platform/pointer.h"
#include "platform/shell.h"
#include "ql/url_text.h"
#include "ql/wechat.h"
#include "wechat/wechat_window.h"

namespace app {

namespace {

std::mutex timings_mu;
SelftestTimings timings;

std::mutex& stdout_mu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

SelftestTimings selftest_timings() {
  std::lock_guard lock(timings_mu);
  return timings;
}

void set_selftest_timings(const SelftestTimings& t) {
  std::lock_guard lock(timings_mu);
  timings = t;
}

std::chrono::milliseconds watchdog_limit(std::string_view mode) {
  const auto t = selftest_timings();
  return mode == "edit" || mode == "upload" ? t.watchdog_long : t.watchdog;
}

void write_protocol_line(std::string_view line) {
  std::lock_guard lock(stdout_mu());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // a failed flush changes nothing for the caller
}

std::string escape_log_message(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (char c : msg) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out.push_back(c);
  }
  return out;
}

std::optional<std::string> pack_file_name(std::string_view path) {
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  while (!path.empty() && sep(path.back())) path.remove_suffix(1);
  // "." components name the folder they stand in; step over them from the end.
  while (true) {
    std::size_t at = path.size();
    while (at > 0 && !sep(path[at - 1])) --at;
    std::string_view last = path.substr(at);
    if (last == "." && at > 0) {
      path = path.substr(0, at);
      while (!path.empty() && sep(path.back())) path.remove_suffix(1);
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    // A drive alone ("C:") is a root, not a file.
    if (at == 0 && last.size() == 2 && last[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(last[0])))
      return std::nullopt;
    return ql::utf8_lossy(last);
  }
}

std::string snapshot_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      out.push_back(c);
  return out;
}

void start_selftest_watchdog(Shell& shell, std::string_view mode) {
  const auto limit = watchdog_limit(mode);
  const auto start = std::chrono::steady_clock::now();
  try {
    std::thread([&shell, limit, start] {
      // Counted from the start, never extended by activity.
      std::this_thread::sleep_until(start + limit);
      write_protocol_line("SELFTEST_TIMEOUT");
      shell.exit(2);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to start the self-test watchdog thread: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
}

namespace {

std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::expected<std::vector<std::uint8_t>, std::string> read_all(const std::string& path);
FxPointer probe_pointer(int i);

}  // namespace

// Standard output carries the harness's protocol, and a report ends the program: outside
// self-test mode no page may write to it or end the program so.
constexpr std::string_view kSelftestOff = "self-test mode is off";

Reply selftest_log(CommandContext& ctx) {
  APP_ARG(msg, ctx.args.text("msg"));
  if (!ctx.core->selftest) return Reply::text_error(std::string(kSelftestOff));
  write_protocol_line("SELFTEST_LOG " + escape_log_message(msg));
  return Reply::null();
}

Reply selftest_report(CommandContext& ctx) {
  APP_ARG(report, ctx.args.any("report"));
  if (!ctx.core->selftest) return Reply::text_error(std::string(kSelftestOff));
  // Maps write their keys in sorted order: the report's keys come out sorted at every level.
  write_protocol_line("SELFTEST_REPORT " + ql::dump_compact(report));
  ctx.shell.exit(0);
  return Reply::null();
}

Reply selftest_sleep(CommandContext& ctx) {
  APP_ARG(ms, ctx.args.u64("ms"));
  const auto wait = std::min<std::uint64_t>(ms, selftest_timings().sleep_cap.count());
  auto job = ql::Runtime::global().blocking(
      [wait] { std::this_thread::sleep_for(std::chrono::milliseconds(wait)); });
  try {
    job.get();
  } catch (const std::exception& e) {
    return Reply::text_error(e.what());
  }
  return Reply::null();
}

Reply selftest_show_main(CommandContext& ctx) {
  show_main_window(ctx.shell);
  return Reply::null();
}

Reply selftest_snapshot(CommandContext& ctx) {
  APP_ARG(name, ctx.args.text("name"));
  // Outside self-test mode it writes nothing anywhere.
  if (!ctx.core->selftest) return Reply::json(false);
  auto dir = env_raw("QL_SNAPSHOT_DIR");
  if (!dir || dir->empty() || !ctx.shell.window_exists("main")) return Reply::json(false);
  const auto path = std::filesystem::path(*dir) / (snapshot_name(name) + ".png");
  return Reply::json(ctx.shell.save_snapshot("main", path));
}

namespace {

std::expected<std::vector<std::uint8_t>, std::string> read_all(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> out;
  std::uint8_t buf[64 * 1024];
  while (true) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.insert(out.end(), buf, buf + n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(std::string(std::strerror(err)));
  return out;
}

}  // namespace

Reply selftest_cover_file(CommandContext& ctx) {
  auto path = ctx.core->selftest ? env_raw("QL_SELFTEST_COVER") : std::nullopt;
  if (!path) return Reply::bytes({});
  auto bytes = read_all(*path);
  return Reply::bytes(bytes ? std::move(*bytes) : std::vector<std::uint8_t>());
}

Reply selftest_pack_file(CommandContext& ctx) {
  auto path = ctx.core->selftest ? env_raw("QL_SELFTEST_PACK") : std::nullopt;
  if (!path) return Reply::text_error("QL_SELFTEST_PACK not set");
  auto bytes = read_all(*path);
  if (!bytes) return Reply::text_error(bytes.error());
  return Reply::bytes(std::move(*bytes));
}

Reply selftest_pack_name(CommandContext& ctx) {
  auto path = ctx.core->selftest ? env_raw("QL_SELFTEST_PACK") : std::nullopt;
  if (!path) return Reply::json(nullptr);
  auto name = pack_file_name(*path);
  return name ? Reply::json(*name) : Reply::json(nullptr);
}

Reply selftest_wechat_redirect(CommandContext& ctx) {
  // Outside self-test mode this would hand the sign-in window a made-up code.
  if (!ctx.core->selftest || !ctx.shell.window_exists(kWeChatWindow)) return Reply::json(false);
  // The window only takes a code that comes back with the state it was opened with.
  const std::string state = wechat_window_state().value_or("selftest");
  const std::string target = std::string(ql::builtin_wechat_redirect_url()) +
                             "?code=SELFTEST_CODE&state=" + ql::percent_encode_unreserved(state);
  const std::string script = "location.href = " + ql::json_quote(target) + ";";
  return Reply::json(ctx.shell.eval_script(kWeChatWindow, script).has_value());
}

Reply selftest_native(CommandContext& ctx) {
  AppState& state = *ctx.core;
  Shell& shell = ctx.shell;
  nlohmann::json r = nlohmann::json::object();
  bool tray_ready = false, registered = false;
  {
    std::lock_guard lock(state.tray_mu);
    tray_ready = state.tray.has_value();
    registered = tray_ready && state.tray->icon->registered();
  }
  r["trayReady"] = tray_ready;
  r["trayRegistered"] = registered;
  r["closeToTray"] = state.close_to_tray.load();
  r["windows"] = shell.window_labels();
  r["mainVisible"] =
      shell.window_exists("main") ? nlohmann::json(shell.window_visible("main")) : nlohmann::json();
  return Reply::json(r);
}

Reply selftest_overlay(CommandContext& ctx) {
  APP_ARG(report, ctx.args.any("report"));
  std::lock_guard lock(ctx.core->overlay_report_mu);
  ctx.core->overlay_report = std::move(report);
  return Reply::null();
}

namespace {

// The synthetic pointer path: 60 points along a sine wave, pressed once at x 470.
FxPointer probe_pointer(int i) {
  FxPointer p;
  p.x = 200.0 + 9.0 * i;
  p.y = 300.0 + 60.0 * std::sin(i / 6.0);
  p.down = i == 30;
  p.leave = false;
  return p;
}

// Asks the overlay for its report and waits up to `polls` x 50 ms for the answer to this
// probe: each names its probe, so a late answer to an earlier one is never taken.
std::optional<nlohmann::json> ask_overlay(Shell& shell, AppState& core, int probe, int polls) {
  {
    std::lock_guard lock(core.overlay_report_mu);
    core.overlay_report.reset();  // a report from before is never answered
  }
  shell.emit_to(kFxOverlayLabel, "fx:probe", std::to_string(probe));
  for (int poll = 0; poll < polls; ++poll) {
    {
      std::lock_guard lock(core.overlay_report_mu);
      if (core.overlay_report) {
        auto r = std::move(*core.overlay_report);
        core.overlay_report.reset();
        if (r.is_object() && r.value("probe", 0) == probe) {
          r.erase("probe");
          return r;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Sends the overlay the synthetic pointer path and answers its report after it.
std::optional<nlohmann::json> drive_overlay(Shell& shell, AppState& core) {
  // Points sent before the overlay's page listens are lost: wait until it answers (it
  // subscribes to the pointer before the probe), for up to 20 s on a loaded machine.
  int probe = 0;
  bool listening = false;
  while (probe < 20 && !listening) listening = ask_overlay(shell, core, ++probe, 20).has_value();
  if (!listening) return std::nullopt;
  for (int i = 0; i < 60; ++i) {
    emit_fx_pointer(shell, probe_pointer(i));  // not counted in fx_pointer_events
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return ask_overlay(shell, core, ++probe, 200);
}

}  // namespace

Reply selftest_overlay_probe(CommandContext& ctx) {
  Shell& shell = ctx.shell;
  auto core = ctx.core;
  const bool exists = shell.window_exists(kFxOverlayLabel);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (exists) size = shell.window_outer_size(kFxOverlayLabel);
  const std::uint64_t polled_before = core->fx_pointer_events->load();

  std::optional<nlohmann::json> overlay;
  if (exists) {
    auto job =
        ql::Runtime::global().blocking([&shell, core] { return drive_overlay(shell, *core); });
    try {
      overlay = job.get();
    } catch (const std::exception&) {
      overlay.reset();
    }
  }

  nlohmann::json r = nlohmann::json::object();
  bool left_down = false;
  std::optional<PointerPosition> pos;
  if (auto input = open_pointer_input()) {
    // The primary button: the physical right one when the buttons are swapped.
    left_down =
        (*input)->button_down((*input)->buttons_swapped() ? MouseButton::Right : MouseButton::Left);
    pos = (*input)->cursor_pos();
  }
  r["leftDown"] = left_down;
  r["monitors"] = shell.monitors().size();
  r["overlay"] = overlay ? *overlay : nlohmann::json();
  r["pointer"] = pos ? nlohmann::json::array({pos->x, pos->y}) : nlohmann::json();
  r["polledBefore"] = polled_before;
  r["windowExists"] = exists;
  r["windowSize"] = size ? nlohmann::json::array({size->first, size->second}) : nlohmann::json();
  return Reply::json(r);
}

}  // namespace app
