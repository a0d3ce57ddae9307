// The self-test protocol on standard output, the watchdog, the simple self-test commands and
// the probes, on the recording shell (the overlay page is played by a stand-in).
#include "app/selftest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "app/app_state.h"
#include "app/router.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"
#include "tests/support/router_call.h"
#include "tests/support/temp_dir.h"
#include "wechat/wechat_window.h"

namespace app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The overlay page as far as the probe sees it: on fx:probe it answers with selftest_overlay,
// once its page has loaded (after `deaf` probes).
class OverlayStandIn : public testing::FakeShell {
 public:
  // Set by the fixture after construction, because the router itself is built from this shell.
  Router* router = nullptr;
  bool answers = true;
  // How many more probes to ignore before answering. With 3, the first three probes get no reply
  // and the fourth is answered.
  int deaf = 0;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload) override {
    // The base class records the event first, so the log holds ignored probes as well as answered
    // ones.
    auto r = FakeShell::emit_to(label, event, payload);
    // The countdown stands last in the condition, so it moves only for a probe that could have
    // been answered; other events and a closed overlay leave it alone.
    if (label == "fx-overlay" && event == "fx:probe" && answers && window_exists("fx-overlay") &&
        deaf-- <= 0) {
      // Counted before the thread starts, so the report tells how many pointer events came before
      // this probe, whatever is sent while the reply is on its way.
      const auto count = events_named("fx:ptr").size();
      // The payload is the probe's number as text. It goes back in the report so that a reply can
      // be matched to its probe.
      const int probe = std::stoi(std::string(payload));
      // The reply comes from another thread, as it would from a page, so emit_to returns to the
      // probing command without waiting for it.
      std::thread([this, count, probe] {
        CommandCall c;
        c.name = "selftest_overlay";
        c.args = {{"report", {{"pointerEvents", count}, {"clicks", 1}, {"probe", probe}}}};
        c.window = "fx-overlay";
        router->invoke(std::move(c), [](Answer) {});
      }).detach();
    }
    return r;
  }
  // A fixed size for an existing window gives the probe's windowSize a known value to compare
  // with.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_outer_size(
      std::string_view label) override {
    if (!window_exists(label)) return std::nullopt;
    return std::pair<std::uint32_t, std::uint32_t>(1600, 1000);
  }
};

// Self-test mode starts off in each test, and selftest_on() turns it on, so a test can check the
// refusal first and the working command after it.
class SelftestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.router = &router;
    state = std::make_shared<AppState>();
    router.set_state(state);
    register_commands(router, Area::Selftest);
    // The timings belong to the whole process, not to this fixture; they are kept here and put
    // back in TearDown so a shortened watchdog or sleep cap does not reach later tests.
    saved = selftest_timings();
    // Clears values inherited from the environment or left by an earlier test, so a test sees only
    // the paths it sets itself.
    for (const char* v : {"QL_SELFTEST_PACK", "QL_SELFTEST_COVER", "QL_SNAPSHOT_DIR"})
      ::unsetenv(v);
  }
  void TearDown() override { set_selftest_timings(saved); }

  void selftest_on() {
    state->selftest = true;
    state->selftest_mode = "full";
  }

  Answer call(const std::string& name, json args = json::object()) {
    return testing::call_command(router, name, std::move(args));
  }
  // Usable only for answers whose text is a JSON string, such as the failures here; on an object
  // or null, get<std::string> would throw.
  std::string text_of(const Answer& a) { return json::parse(a.text).get<std::string>(); }

  OverlayStandIn shell;
  Router router{shell};
  std::shared_ptr<AppState> state;
  SelftestTimings saved;
};

TEST_F(SelftestTest, LogAndReportLines) {
  ::testing::internal::CaptureStdout();
  // Outside self-test mode a page can neither write protocol lines nor end the program.
  for (const auto& [name, args] : {std::pair<std::string, json>{"selftest_log", {{"msg", "m"}}},
                                   {"selftest_report", {{"report", {{"a", 1}}}}}}) {
    Answer refused = call(name, args);
    ASSERT_EQ(refused.kind, Answer::Kind::Failure) << name;
    EXPECT_EQ(text_of(refused), "self-test mode is off");
  }
  // Capturing starts before the refused calls, so an empty capture proves that neither of them
  // wrote a line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(shell.exit_code);

  selftest_on();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("selftest_log", {{"msg", "1 scan"}}).text, "null");
  // A line break inside a message cannot start a protocol line of its own.
  EXPECT_EQ(call("selftest_log", {{"msg", "x\nSELFTEST_REPORT {}\r\nC:\\packs"}}).text, "null");
  // A log line leaves the program running; it is the report that sets the exit code.
  EXPECT_FALSE(shell.exit_code);
  // The keys are given as b, a and printed as a, b, since json sorts them. The line break inside
  // "c" stays escaped in the output, which keeps the report on one line.
  json report = json::parse(R"({"b":1,"a":{"d":[1,2.5,null],"c":"é\"\n"}})");
  EXPECT_EQ(call("selftest_report", {{"report", report}}).text, "null");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // A real line break is written as a backslash and a letter, while the backslash in C:\packs
  // stays single, so paths remain readable.
  EXPECT_EQ(out,
            "SELFTEST_LOG 1 scan\n"
            "SELFTEST_LOG x\\nSELFTEST_REPORT {}\\r\\nC:\\packs\n"
            "SELFTEST_REPORT {\"a\":{\"c\":\"é\\\"\\n\",\"d\":[1,2.5,null]},\"b\":1}\n");
  EXPECT_EQ(shell.exit_code, 0);

  Answer missing = call("selftest_report");
  ASSERT_EQ(missing.kind, Answer::Kind::Failure);
  EXPECT_NE(text_of(missing).find("missing required key report"), std::string::npos);
}

// Eight threads write 200 lines each. A line carries its thread and number and 300 copies of a
// letter belonging to the thread, so a piece of another thread's line would be noticed.
TEST_F(SelftestTest, LinesFromManyThreadsStayWhole) {
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        write_protocol_line("SELFTEST_LOG thread " + std::to_string(t) + " line " +
                            std::to_string(i) + " " + std::string(300, 'a' + t));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(::testing::internal::GetCapturedStdout());
  std::string line;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    // The two numbers are read back and the whole line is rebuilt from them; comparing it in full
    // finds damage in the long tail that sscanf does not look at.
    ASSERT_EQ(std::sscanf(line.c_str(), "SELFTEST_LOG thread %d line %d", &t, &i), 2) << line;
    ASSERT_EQ(line, "SELFTEST_LOG thread " + std::to_string(t) + " line " + std::to_string(i) +
                        " " + std::string(300, 'a' + t));
    seen.insert(line);
  }
  // 8 times 200 is 1600. The set holds distinct lines, so the count shows that none was lost.
  EXPECT_EQ(seen.size(), 1600u);
}

// First the choice of limit, then a real run with the limit cut to 50 ms. The mode is matched
// exactly: "edit" gets 420 seconds, "Edit" the ordinary 120.
TEST_F(SelftestTest, TheWatchdogEndsTheRunWithTwo) {
  struct Case {
    const char* mode;
    bool long_limit;
  } cases[] = {{"edit", true},    {"upload", true},  {"Edit", false},
               {"Upload", false}, {"update", false}, {"full", false}};
  for (const auto& c : cases)
    EXPECT_EQ(watchdog_limit(c.mode), c.long_limit ? 420'000ms : 120'000ms) << c.mode;

  set_selftest_timings({.watchdog = 50ms, .watchdog_long = 10min, .sleep_cap = 10s});
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  start_selftest_watchdog(shell, "full");
  // The loop ends as soon as an exit code appears; the 30 seconds only keep a watchdog that never
  // fires from hanging the test.
  const auto deadline = start + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The watchdog sets the exit code from another thread, so it is read under the shell's
      // mutex. The inner block releases the lock before sleeping, or the watchdog could be kept
      // from writing.
      std::lock_guard lock(shell.mu);
      if (shell.exit_code) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // The capture ends once the exit code is visible, so this also requires the timeout line to be
  // written before the exit is asked for.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SELFTEST_TIMEOUT\n");
  std::lock_guard lock(shell.mu);
  EXPECT_EQ(shell.exit_code, 2);
}

TEST_F(SelftestTest, SleepIsBoundedAndItsArgumentChecked) {
  set_selftest_timings({.watchdog = 120s, .watchdog_long = 420s, .sleep_cap = 300ms});
  // Returns how long the call took, from sending it to having its answer.
  auto timed = [&](json ms) {
    const auto start = std::chrono::steady_clock::now();
    Answer a = call("selftest_sleep", {{"ms", ms}});
    EXPECT_EQ(a.text, "null");
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(timed(120), 120ms);
  // A request for 25000 ms is cut to the cap of 300 ms. The upper bound is the requested time
  // itself, which leaves room for a slow machine.
  const auto capped = timed(25000);
  EXPECT_GE(capped, 300ms);
  EXPECT_LT(capped, 25s);
  timed(0);

  // A negative number, a fraction, a text and null are each refused, with an error that names the
  // argument.
  for (json bad : {json(-1), json(1.5), json("5"), json(nullptr)}) {
    Answer a = call("selftest_sleep", {{"ms", bad}});
    ASSERT_EQ(a.kind, Answer::Kind::Failure) << bad;
    EXPECT_TRUE(text_of(a).starts_with("invalid args `ms` for command `selftest_sleep`"))
        << text_of(a);
  }
}

// Both slashes separate components and a drive such as "C:" is not a name. A trailing "/" or "/."
// is skipped, so "packs/./" gives "packs", but a path ending in ".." has no name. A byte that is
// not valid UTF-8 becomes the replacement character, EF BF BD.
TEST_F(SelftestTest, PackNameIsTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"C:\\packs\\blue.zip", "blue.zip"},
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"/srv/packs/blue.zip", "blue.zip"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"packs/", "packs"},
      {"packs/./", "packs"},
      {"packs/..", std::nullopt},
      {"bl\xff.zip", "bl\xEF\xBF\xBD.zip"},
  };
  selftest_on();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("QL_SELFTEST_PACK", c.path, 1);
    Answer a = call("selftest_pack_name");
    // The name is dumped through json so that the expected text has the same quotes and escapes as
    // the answer.
    EXPECT_EQ(a.text, c.want ? json(*c.want).dump() : "null");
  }
  // Outside self-test mode the variable counts as unset.
  state->selftest = false;
  ::setenv("QL_SELFTEST_PACK", "/srv/packs/blue.zip", 1);
  EXPECT_EQ(call("selftest_pack_name").text, "null");
}

TEST_F(SelftestTest, PackAndCoverFilesOnlyInSelftestMode) {
  const auto dir = testing::make_temp_dir("lumetto-selftest-");
  // The length is given because the content has a zero byte inside: P, K, 3, 4, 0 and z make 6
  // bytes, and a plain literal would stop at the zero.
  std::ofstream(dir / "pack.zip", std::ios::binary) << std::string("PK\x03\x04\0z", 6);
  std::ofstream(dir / "cover.png", std::ios::binary) << "png";
  ::setenv("QL_SELFTEST_PACK", (dir / "pack.zip").c_str(), 1);
  ::setenv("QL_SELFTEST_COVER", (dir / "cover.png").c_str(), 1);

  // Both variables point to real files here, yet the mode is off, so the pack counts as not set
  // and the cover comes back empty.
  Answer pack = call("selftest_pack_file");
  ASSERT_EQ(pack.kind, Answer::Kind::Failure);
  EXPECT_EQ(text_of(pack), "QL_SELFTEST_PACK not set");
  Answer cover = call("selftest_cover_file");
  ASSERT_EQ(cover.kind, Answer::Kind::Bytes);
  EXPECT_TRUE(cover.bytes.empty());

  selftest_on();
  pack = call("selftest_pack_file");
  ASSERT_EQ(pack.kind, Answer::Kind::Bytes);
  EXPECT_EQ(std::string(pack.bytes.begin(), pack.bytes.end()), std::string("PK\x03\x04\0z", 6));
  cover = call("selftest_cover_file");
  EXPECT_EQ(std::string(cover.bytes.begin(), cover.bytes.end()), "png");

  ::setenv("QL_SELFTEST_PACK", (dir / "missing.zip").c_str(), 1);
  ::setenv("QL_SELFTEST_COVER", (dir / "missing.png").c_str(), 1);
  // The two commands treat a missing file differently: the pack fails with the system's error
  // text, while the cover, being optional, answers with no bytes.
  pack = call("selftest_pack_file");
  ASSERT_EQ(pack.kind, Answer::Kind::Failure);
  EXPECT_EQ(text_of(pack), "No such file or directory");
  cover = call("selftest_cover_file");
  ASSERT_EQ(cover.kind, Answer::Kind::Bytes);
  EXPECT_TRUE(cover.bytes.empty());
  ::unsetenv("QL_SELFTEST_PACK");
  EXPECT_EQ(text_of(call("selftest_pack_file")), "QL_SELFTEST_PACK not set");
  std::filesystem::remove_all(dir);
}

TEST_F(SelftestTest, NoWayInOutsideSelftestMode) {
  // The windows and the snapshot folder exist before the refused calls, so "false" can come from
  // the mode alone and not from something they need being absent.
  shell.create_window({.label = std::string(kWeChatWindow), .external = true});
  shell.create_window({.label = "main"});
  const auto dir = testing::make_temp_dir("lumetto-snap-");
  ::setenv("QL_SNAPSHOT_DIR", dir.c_str(), 1);
  EXPECT_EQ(call("selftest_wechat_redirect").text, "false");
  EXPECT_EQ(call("selftest_snapshot", {{"name", "1-home"}}).text, "false");
  EXPECT_TRUE(shell.scripts.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  selftest_on();
  EXPECT_EQ(call("selftest_wechat_redirect").text, "true");
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.scripts[0].first, kWeChatWindow);
  EXPECT_NE(shell.scripts[0].second.find("/clientCallback.html?code=SELFTEST_CODE&state="),
            std::string::npos)
      << shell.scripts[0].second;
  shell.destroy_window(kWeChatWindow);
  // Self-test mode is still on; now it is the closed window that gives false.
  EXPECT_EQ(call("selftest_wechat_redirect").text, "false");
  std::filesystem::remove_all(dir);
}

TEST_F(SelftestTest, SnapshotNamesKeepLettersDigitsAndDashes) {
  EXPECT_EQ(snapshot_name("u3-uploaded"), "u3-uploaded");
  // The space, slashes, dots, underscore and accented letter are dropped rather than replaced, so
  // the result cannot contain a path separator or "..".
  EXPECT_EQ(snapshot_name("1 home/../x_é"), "1homex");
}

TEST_F(SelftestTest, NativeReport) {
  // Called before any tray or window exists, which fixes the empty values: mainVisible is null,
  // not false, when there is no main window.
  Answer bare = call("selftest_native");
  EXPECT_EQ(
      bare.text,
      R"({"closeToTray":true,"mainVisible":null,"trayReady":false,"trayRegistered":false,"windows":[]})");
  state->tray =
      TrayHandles{std::make_unique<testing::FakeTray>(std::make_shared<testing::FakeTrayState>())};
  shell.create_window({.label = "main"});
  shell.create_window({.label = "wechat-login"});
  json r = json::parse(call("selftest_native").text);
  EXPECT_EQ(r["trayReady"], true);
  EXPECT_EQ(r["trayRegistered"], true);
  EXPECT_EQ(r["mainVisible"], true);
  EXPECT_EQ(r["windows"], json::array({"main", "wechat-login"}));
}

TEST_F(SelftestTest, ProbeDrivesTheOverlayAndAnswersItsReport) {
  // The overlay's page listening at once, and loading only after three probes: no point is
  // sent before it answers.
  for (int deaf : {0, 3}) {
    SCOPED_TRACE(deaf);
    {
      std::lock_guard lock(shell.mu);
      // The shell keeps its events from the first round, so they are cleared before the second;
      // otherwise the counts of 60 would include both.
      shell.events.clear();
    }
    shell.deaf = deaf;
    shell.create_window({.label = "fx-overlay"});
    // A starting value other than zero shows that polledBefore is read from this counter and that
    // the probe leaves it unchanged.
    state->fx_pointer_events->store(7);
    // A report left from before is never the answer.
    EXPECT_EQ(call("selftest_overlay", {{"report", {{"stale", true}}}}).text, "null");
    json r = json::parse(call("selftest_overlay_probe").text);
    EXPECT_EQ(r["windowExists"], true);
    EXPECT_EQ(r["windowSize"], json::array({1600, 1000}));
    EXPECT_EQ(r["polledBefore"], 7);
    // The probe number sent in the report is gone from the answer. The 60 shows that this report
    // was made after the whole path was sent, not by the first reply, which would count 0.
    EXPECT_EQ(r["overlay"], json({{"pointerEvents", 60}, {"clicks", 1}}));
    EXPECT_TRUE(r.contains("pointer") && r.contains("leftDown") && r.contains("monitors"));
    {
      // The stored report is taken out once it is used, so it cannot answer a later probe.
      std::lock_guard lock(state->overlay_report_mu);
      EXPECT_FALSE(state->overlay_report);
    }

    auto path = shell.events_named("fx:ptr");
    ASSERT_EQ(path.size(), 60u);
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(path[i].target, "fx-overlay");
      json p = json::parse(path[i].payload);
      // The path moves 9 to the right per step, from 200 to 731, while y swings up to 60 around
      // 300.
      EXPECT_DOUBLE_EQ(p["x"].get<double>(), 200 + 9 * i);
      EXPECT_DOUBLE_EQ(p["y"].get<double>(), 300 + 60 * std::sin(i / 6.0));
      // The button is down at a single point: step 30, where 200 + 9 * 30 = 470.
      EXPECT_EQ(p["down"], p["x"] == 470.0) << i;
      EXPECT_EQ(p["leave"], false);
    }
    // The ignored probes, one that finds the page listening, and one more after the path to
    // collect the report: at least 2 with deaf at 0 and 5 with deaf at 3.
    EXPECT_GE(shell.events_named("fx:probe").size(), deaf + 2u);
    EXPECT_EQ(state->fx_pointer_events->load(), 7u);  // the probe's own events are not counted
  }
}

// With no overlay window the command still answers, with nulls for size and report, and neither
// waits for a page nor sends it events.
TEST_F(SelftestTest, ProbeWithoutAnOverlayAnswersNullAndSendsNothing) {
  json r = json::parse(call("selftest_overlay_probe").text);
  EXPECT_EQ(r["windowExists"], false);
  EXPECT_TRUE(r["windowSize"].is_null());
  EXPECT_TRUE(r["overlay"].is_null());
  EXPECT_TRUE(shell.events_named("fx:ptr").empty());
  EXPECT_TRUE(shell.events_named("fx:probe").empty());
}

}  // namespace
}  // namespace app
