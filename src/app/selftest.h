// Self-test mode: the standard-output protocol the harness reads, the watchdog, the self-test
// commands and the probes of native state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace app {

class Router;
class Shell;

// Durations of the self-test mode; the defaults are the product's values, test builds may
// shrink them at start.
struct SelftestTimings {
  std::chrono::milliseconds watchdog{120'000};       // every mode but the two below
  std::chrono::milliseconds watchdog_long{420'000};  // "edit" and "upload"
  std::chrono::milliseconds sleep_cap{10'000};       // longest selftest_sleep
};
SelftestTimings selftest_timings();
void set_selftest_timings(const SelftestTimings& timings);

std::chrono::milliseconds watchdog_limit(std::string_view mode);

// Test builds read their shortened durations here (src/test_hooks); release builds do nothing.
void apply_selftest_test_overrides();

// Writes one protocol line and its line feed under the process-wide standard-output lock,
// then flushes.
void write_protocol_line(std::string_view line);

// A log message on one line: CR and LF are written as the escapes \r and \n.
std::string escape_log_message(std::string_view msg);

// The last component of a path, '/' and '\' both separating; none for a root, a drive or "..".
std::optional<std::string> pack_file_name(std::string_view path);

// "1-home" from "1 home!": ASCII letters, digits and '-' only.
std::string snapshot_name(std::string_view name);

// Starts the watchdog thread: after the limit it writes SELFTEST_TIMEOUT and ends the program
// with 2. Never cancelled. Aborts the process when the thread cannot be started.
void start_selftest_watchdog(Shell& shell, std::string_view mode);

struct CommandContext;
class Reply;

Reply selftest_log(CommandContext& ctx);
Reply selftest_report(CommandContext& ctx);
Reply selftest_sleep(CommandContext& ctx);
Reply selftest_show_main(CommandContext& ctx);
Reply selftest_snapshot(CommandContext& ctx);
Reply selftest_cover_file(CommandContext& ctx);
Reply selftest_pack_file(CommandContext& ctx);
Reply selftest_pack_name(CommandContext& ctx);
Reply selftest_wechat_redirect(CommandContext& ctx);
Reply selftest_native(CommandContext& ctx);
Reply selftest_overlay(CommandContext& ctx);
Reply selftest_overlay_probe(CommandContext& ctx);

}  // namespace app
