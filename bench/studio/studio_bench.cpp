// Figures of the creation studio. Run: build-test/bench/studio/studio
// (`--hostile [gif small gifs3 gifs66 ani12 bundle256 restore]`: only the costly packs.)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/router.h"
#include "bench/support/bench_clock.h"
#include "create/pack_scan.h"
#include "create/skin_scheme.h"
#include "libs/ql-core/tests/support/client_test_support.h"
#include "ql/session.h"
#include "shell/command_table.h"
#include "skin/package_writer.h"
#include "tests/support/fake_shell.h"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::reset_peak;
using bench::status_kb;
using nlohmann::json;

// A state of `frames` frames of side px; noise frames make PNGs that do not compress.
skin::StateData make_state(std::uint32_t side, std::size_t frames, bool noise, unsigned seed) {
  // A fixed seed gives the same pixels on each run, so figures from different runs compare like
  // with like.
  std::mt19937 rng(seed);
  skin::StateData s;
  for (std::size_t k = 0; k < frames; ++k) {
    skin::Frame f;
    f.width = f.height = side;
    f.pixels.resize(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
      const std::uint32_t x = (i / 4) % side, y = (i / 4) / side;
      // A triangle inside a margin of side / 8 whose slanted edge moves out by one pixel per
      // frame. At side 32, frame 0 covers x > 4, y > 4, x + y < 32 and frame 3 reaches x + y < 35,
      // so no two frames of an animation are equal.
      const bool inside = x > side / 8 && y > side / 8 && x + y < side + k;
      // Noise goes into red and green only. Blue is constant within a frame, and alpha is 255
      // throughout a noise frame, so about half of the bytes remain compressible.
      f.pixels[i] = noise ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(x * 5);
      f.pixels[i + 1] = noise ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(y * 3);
      f.pixels[i + 2] = static_cast<std::uint8_t>(k * 10);
      f.pixels[i + 3] = noise || inside ? 255 : 0;
    }
    s.frames.push_back(std::move(f));
  }
  s.hotspot = {side / 4, side / 4};
  return s;
}

// Each frame is 256 * 256 * 4 bytes = 256 KiB, so 24 frames take 6 MiB a state and the 21 states
// 126 MiB before any encoding. The seed is the same for each role, so with noise the states are
// copies of one another.
skin::Skin worst_skin(bool noise = false) {
  skin::Skin s;
  s.name = "worst";
  for (auto role : skin::kAllRoles) s.states[role] = make_state(256, 24, noise, 1);
  return s;
}

// Six states of 32 px, two of them animated: what a scanned Windows pack usually gives.
skin::Skin typical_skin() {
  skin::Skin s;
  s.name = "typical";
  const skin::CursorRole roles[] = {skin::CursorRole::kArrow,       skin::CursorRole::kHelp,
                                    skin::CursorRole::kAppStarting, skin::CursorRole::kWait,
                                    skin::CursorRole::kIbeam,       skin::CursorRole::kHand};
  // Two states of 8 frames and four of one make the 20 frames named in bench_tryon's output.
  for (auto r : roles)
    s.states[r] = make_state(
        32, r == skin::CursorRole::kWait || r == skin::CursorRole::kAppStarting ? 8 : 1, false, 2);
  return s;
}

// A router over a fake shell with one draft state, driven without a window. The router is built on
// a reference to the shell, so the shell must be declared first: it is then constructed before the
// router and destroyed after it.
struct Bench {
  app::testing::FakeShell shell;
  app::Router router{shell};
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

  Bench() {
    state->draft = app::new_draft();
    router.set_state(state);
    // Studio commands alone; bench_hostile adds the Cursor area when it needs cursor_restore.
    app::register_commands(router, app::Area::Studio);
  }
  app::Answer call(const std::string& name, json args) {
    app::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    // Makes the callback-style invoke blocking. The callback shares ownership of the promise, so
    // it stays valid for as long as the router keeps the callback, on whatever thread it answers.
    // There is no time limit here: a command that never answers blocks the caller for good.
    auto done = std::make_shared<std::promise<app::Answer>>();
    auto fut = done->get_future();
    router.invoke(std::move(c), [done](app::Answer a) { done->set_value(std::move(a)); });
    return fut.get();
  }
};

// Runs `f` n times and returns the middle time, the upper of the two middle ones when n is even
// (the eleventh of 20). n must be at least 1. Results of `f` leave through its captures, so a size
// stored there is that of the last run.
template <class F>
double median_ms(int n, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto s = Clock::now();
    f();
    t.push_back(ms_since(s));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void bench_tryon(Bench& b) {
  // The draft is replaced without taking draft_mu, which is possible because `call` has waited for
  // each earlier answer and no command is running.
  b.state->draft.skin = worst_skin();
  std::size_t bytes = 0;
  const double worst = median_ms(3, [&] {
    bytes = b.call("draft_tryon", {{"px", 256}}).text.size();
  });
  std::printf(
      "draft_tryon worst legal draft (21 states x 24 frames, 256 px): %.0f ms median of 3, "
      "answer %.1f MB\n",
      worst, bytes / 1048576.0);
  // Frames of noise: the PNG encoder's slowest input.
  b.state->draft.skin = worst_skin(true);
  const double noisy = median_ms(3, [&] {
    bytes = b.call("draft_tryon", {{"px", 256}}).text.size();
  });
  std::printf(
      "draft_tryon worst legal draft of noise frames: %.0f ms median of 3, answer %.1f MB\n", noisy,
      bytes / 1048576.0);
  b.state->draft.skin = typical_skin();
  const double typical = median_ms(20, [&] { b.call("draft_tryon", {{"px", 32}}); });
  std::printf("draft_tryon typical draft (6 states, 20 frames, 32 px): %.2f ms median of 20\n",
              typical);
}

void bench_scheme(Bench& b) {
  b.state->draft.skin = typical_skin();
  // Calls the renderer directly, so the router's dispatch is not in the figure. The paths name a
  // state and a frame index from 0, and both exist: wait has 8 frames in the typical skin, and 23
  // is the last of arrow's 24 in the worst one.
  const double small = median_ms(200, [&] { app::render_skin_frame("draft/wait/3", *b.state); });
  b.state->draft.skin = worst_skin();
  const double large = median_ms(50, [&] { app::render_skin_frame("draft/arrow/23", *b.state); });
  std::printf("skin scheme frame: %.3f ms for 32 px, %.3f ms for 256 px (median)\n", small, large);
}

void bench_scan(Bench& b) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/lumetto-bench-pack-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                          "/tests/unit/create/make_studio_fixtures.py' --pack50 '" +
                          dir + "/pack'";
  if (std::system(cmd.c_str()) != 0) {
    std::printf("pack scan: fixture script failed\n");
    return;
  }
  std::vector<std::uint8_t> body;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/pack")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    const std::string name = "pack/" + e.path().filename().string();
    // Builds the "files" bundle: for each file the name length, the name, the data length and the
    // data, with no padding. Lengths are 4 bytes, low byte first, so the 10 characters of
    // "pack/a.cur" are announced as 0A 00 00 00.
    auto put = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    put(static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    ++files;
  }
  // The scan works from `body` in memory, so the files can go before the clock starts and disk
  // reads stay out of the time.
  std::filesystem::remove_all(dir);
  const double t = median_ms(5, [&] {
    // scan_pack_bytes is called past the router, so the bench takes the draft's lock itself. The
    // five runs work on the same draft, each starting from what the one before left.
    std::lock_guard lock(b.state->draft_mu);
    auto r = app::scan_pack_bytes(b.state->draft, body, "files");
    if (!r) std::printf("scan failed: %s\n", r.error().message().c_str());
  });
  std::printf("pack scan of %zu files (%.0f KB bundle, previews included): %.1f ms median of 5\n",
              files, body.size() / 1024.0, t);
}

void bench_writer() {
  const auto s = typical_skin();
  std::size_t size = 0;
  const double t = median_ms(20, [&] { size = skin::write_package_bytes(s)->size(); });
  std::printf("package writer, typical draft: %.2f ms median of 20 (%zu bytes)\n", t, size);
  const auto w = worst_skin();
  const double tw = median_ms(3, [&] { size = skin::write_package_bytes(w)->size(); });
  std::printf("package writer, worst legal draft: %.0f ms (%.1f MB)\n", tw, size / 1048576.0);
}

void bench_upload(Bench& b) {
  ql::testing::FakeClient f;
  // Chunks of up to 8 MiB are allowed by the fake server; the sizes printed at the end show how
  // the upload was really cut.
  f.fake->config({{"token_policy", "any"}, {"max_chunk", 8 << 20}});
  char tmpl[] = "/tmp/lumetto-bench-up-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  b.state->api = f.api;
  b.state->session = std::make_shared<ql::SessionStore>(home / "session.json", "tok", false);
  b.state->data_dir = home;
  // Noise frames: about 38 MB of stored PNGs, near the 40 MiB limit.
  skin::Skin s;
  s.name = "big";
  int n = 0;
  for (auto role : skin::kAllRoles) {
    // Stops after 11 states. `n` has already been raised when it serves as the seed, so the states
    // get seeds 1 to 11 and differ from one another. That is 11 * 22 = 242 frames, or 60.5 MiB of
    // raw pixels.
    if (n++ == 11) break;
    s.states[role] = make_state(256, 22, true, n);
  }
  b.state->draft.skin = s;
  b.state->draft.revision = 1;
  // Built for its size before the peak is reset, so that the high-water mark of this extra
  // encoding does not hide that of the upload.
  const auto package = skin::write_package_bytes(s)->size();
  reset_peak();
  const long before = status_kb("VmRSS:");
  auto t = Clock::now();
  auto a = b.call("draft_upload", {{"name", "big"}, {"description", ""}, {"publish", false}});
  const double ms = ms_since(t);
  // VmHWM is the highest resident size of the whole process since the reset, so the draft's raw
  // pixels are part of it. Compare it with `before` to see what the upload adds.
  const long peak = status_kb("VmHWM:");
  std::vector<std::uint64_t> sizes;
  // Taken from the requests the fake received, not from what the client meant to send.
  for (const auto& e : f.fake->log("/upload/chunk")) sizes.push_back(e["body_size"]);
  std::printf("upload of %.1f MB to the loopback fake: %.0f ms, %.1f MB/s; %s\n",
              package / 1048576.0, ms, package / 1048576.0 / (ms / 1000),
              a.text.substr(0, 60).c_str());
  std::printf("  chunk sizes (KiB):");
  for (auto c : sizes) std::printf(" %llu", static_cast<unsigned long long>(c / 1024));
  std::printf("\n  resident before %ld MB, peak during the upload %ld MB (package %.1f MB)\n",
              before / 1024, peak / 1024, package / 1048576.0);
  std::filesystem::remove_all(home);
}

std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What an answer says in a few words: "done" or the failure's message.
std::string gist(const app::Answer& a) {
  if (a.kind != app::Answer::Kind::Failure) return "done";
  // Parsing with exceptions off gives a discarded value for text that is not JSON; is_object is
  // then false and the raw text is shown instead.
  auto j = json::parse(a.text, nullptr, false);
  const std::string m = j.is_object() ? j.value("message", a.text) : a.text;
  return "refused: " + m.substr(0, 70);
}

// The counterpart of Bench::call for commands that take a binary body: the arguments are null, and
// the file type and target state travel in the headers. It blocks in the same way until the answer
// comes.
app::Answer raw_call(Bench& b, const std::string& name, std::vector<std::uint8_t> bytes,
                     std::map<std::string, std::string> headers) {
  app::CommandCall c;
  c.name = name;
  c.window = "main";
  c.raw = true;
  c.args = nullptr;
  c.bytes = std::move(bytes);
  c.headers = std::move(headers);
  auto done = std::make_shared<std::promise<app::Answer>>();
  auto fut = done->get_future();
  b.router.invoke(std::move(c), [done](app::Answer a) { done->set_value(std::move(a)); });
  return fut.get();
}

// Packs that are small to send and costly to decode (make_hostile_packs.py): the time to the
// answer and the peak resident size of each, then cursor_restore while a scan runs with 63
// more draft calls queued behind it. `only` picks cases by name (all when empty).
void bench_hostile(Bench& b, const std::vector<std::string>& only) {
  char tmpl[] = "/tmp/lumetto-bench-hostile-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                          "/tests/unit/create/make_hostile_packs.py' '" +
                          dir.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::printf("hostile packs: fixture script failed\n");
    return;
  }
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  b.state->data_dir = dir;  // cursor_restore writes state.json here
  ::unsetenv("SystemRoot");
  app::register_commands(b.router, app::Area::Cursor);
  // `name` is the word that selects the case on the command line, and `file` is what the fixture
  // script leaves in the temporary directory.
  struct Case {
    const char* name;
    const char* file;
    const char* command;
    std::map<std::string, std::string> headers;
  };
  const Case cases[] = {
      {"gif", "big.gif", "draft_import", {{"x-state", "arrow"}, {"x-ext", "gif"}}},
      {"small", "small.gif", "draft_import", {{"x-state", "arrow"}, {"x-ext", "gif"}}},
      {"gifs3", "gifs3.zip", "draft_scan_pack", {{"x-ext", "zip"}}},
      {"gifs66", "gifs66.zip", "draft_scan_pack", {{"x-ext", "zip"}}},
      {"ani12", "ani12.zip", "draft_scan_pack", {{"x-ext", "zip"}}},
      {"bundle256", "bundle256.files", "draft_scan_pack", {{"x-ext", "files"}}},
  };
  // An empty list selects everything, "restore" included, although that one is not in the table.
  auto wanted = [&](const std::string& name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  for (const auto& c : cases) {
    if (!wanted(c.name)) continue;
    auto bytes = slurp(dir / c.file);
    // Taken before the call, which moves the bytes away.
    const double kb = bytes.size() / 1024.0;
    // Drops the frames of the case before, so that they do not count in this one's resident size.
    b.state->draft = app::new_draft();
    const long before = status_kb("VmRSS:");
    reset_peak();
    const auto t = Clock::now();
    auto a = raw_call(b, c.command, std::move(bytes), c.headers);
    const double ms = ms_since(t);
    std::printf("%-10s %s of %s (%.0f KB): %.0f ms, %s; resident %ld MB before, peak %ld MB\n",
                c.name, c.command, c.file, kb, ms, gist(a).c_str(), before / 1024,
                status_kb("VmHWM:") / 1024);
    // Shows each result at once, so the finished cases can be read while a costly one is still
    // running.
    std::fflush(stdout);
  }

  if (wanted("restore")) {
    // cursor_restore alone first (it writes the registry stand-in and state.json, synced to
    // disk), then while the costliest scan of the set runs with 63 draft calls queued
    // behind its lock.
    const double alone = median_ms(5, [&] { b.call("cursor_restore", json::object()); });
    std::printf("cursor_restore alone: median %.1f ms of 5\n", alone);
    b.state->draft = app::new_draft();
    // The scan thread takes `bytes` and `t` by reference; both outlive it because scan.get() below
    // is reached before this block ends.
    auto bytes = slurp(dir / "gifs66.zip");
    const auto t = Clock::now();
    auto scan = std::async(std::launch::async, [&] {
      auto a = raw_call(b, "draft_scan_pack", std::move(bytes), {{"x-ext", "zip"}});
      return std::make_pair(a, ms_since(t));
    });
    std::vector<std::future<app::Answer>> queued;
    // Each call needs a thread of its own, since Bench::call blocks until it is answered.
    for (int i = 0; i < 63; ++i)
      queued.push_back(
          std::async(std::launch::async, [&] { return b.call("draft_view", json::object()); }));
    std::vector<double> restores;
    // Tries up to five restores, each started only if the scan was unfinished at that moment; the
    // last may still end after it.
    for (int i = 0; i < 5 && scan.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++i) {
      const auto r0 = Clock::now();
      // Run on another thread so that the wait can be limited to 120 s, which Bench::call cannot
      // do by itself.
      auto restore =
          std::async(std::launch::async, [&] { return b.call("cursor_restore", json::object()); });
      if (restore.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::printf("cursor_restore while a scan runs: no answer within 120 s\n");
        // _Exit does not flush stdio, so the message has to be written out first. A normal return
        // is no way out here: the futures from std::async wait for their threads when destroyed,
        // and that would block on the same stuck calls.
        std::fflush(stdout);
        std::_Exit(0);  // the scan and the calls behind it are still running
      }
      restores.push_back(ms_since(r0));
    }
    // The scan and all queued calls are waited for before the temporary directory, which is also
    // the state's data_dir, is removed.
    auto [answer, scan_ms] = scan.get();
    for (auto& q : queued) q.get();
    std::sort(restores.begin(), restores.end());
    // Empty when the scan was over before the first restore began; there is then no median to
    // index.
    if (restores.empty()) {
      std::printf("cursor_restore while a scan runs: the scan ended first (%.0f ms)\n", scan_ms);
    } else {
      std::printf(
          "cursor_restore while gifs66.zip is scanned with 63 draft calls queued: %zu calls, "
          "median %.1f ms, worst %.1f ms (scan %.0f ms, %s)\n",
          restores.size(), restores[restores.size() / 2], restores.back(), scan_ms,
          gist(answer).c_str());
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  // Words after --hostile pick the cases; with none the list is empty and all of them run. Without
  // the flag the hostile packs come last, as they change the environment and the state's data
  // directory for the rest of the process.
  if (argc > 1 && std::string(argv[1]) == "--hostile") {
    bench_hostile(b, std::vector<std::string>(argv + 2, argv + argc));
    return 0;
  }
  bench_tryon(b);
  bench_scheme(b);
  bench_scan(b);
  bench_writer();
  bench_upload(b);
  bench_hostile(b, {});
}
