// Figures of the platform client. Run: build/bench/client/client
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/router.h"
#include "bench/support/bench_clock.h"
#include "libs/ql-core/tests/support/client_test_support.h"
#include "ql/session.h"
#include "ql/sign.h"
#include "ql/upload.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::reset_peak;
using bench::status_kb;

void bench_signing(const ql::ApiClient& api) {
  (void)ql::encrypt_for_api("warm-up");  // the key is parsed here, once
  // Both loops use the same n, so the two printed rates can be compared. At 20,000 rounds, a loop
  // that takes 4,000 ms prints as 5,000 per second.
  const int n = 20'000;
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto r =
        ql::encrypt_for_api(ql::signing_record("/cursors/search", ql::signing_time(), "2.0.0"));
    // The first failure ends the whole function, so no rate is printed from a loop that was cut
    // short.
    if (!r) {
      std::cerr << r.error().message() << "\n";
      return;
    }
  }
  const double enc = ms_since(t);
  // The clock is restarted so the second figure covers the signed request alone and none of the
  // first loop.
  t = Clock::now();
  for (int i = 0; i < n; ++i) (void)ql::attach_signed_headers(api, "GET", "/cursors/search", "tok");
  const double att = ms_since(t);
  std::printf(
      "signing: %d signatures on one thread: %.0f per second (record + RSA), "
      "%.0f per second with the request built\n",
      n, n / (enc / 1000.0), n / (att / 1000.0));
}

// Turns the callback of invoke into a blocking call: the callback fulfils the promise and get()
// waits for it. A time taken around this call therefore runs up to the answer. A command that
// never answers would hang here, and a second answer would make set_value throw.
app::Answer run(app::Router& router, app::CommandCall c) {
  std::promise<app::Answer> p;
  auto f = p.get_future();
  router.invoke(std::move(c), [&](app::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

void bench_upload(ql::testing::FakeClient& f, app::Router& router) {
  const std::size_t size = 40u << 20;
  {
    // Through the command, as the page sends it: the call holds the one copy of the bytes.
    app::CommandCall c;
    c.name = "api_upload";
    c.raw = true;
    // The payload is filled before the resident size is read, so its 40 MiB (41,943,040 bytes) is
    // part of the starting figure and not of the increase.
    c.bytes.assign(size, 0x5A);
    c.headers = {{"x-path", "/upload/create"},
                 {"x-file-name", "big.bin"},
                 {"x-mime", "application/octet-stream"}};
    const long rss_before = status_kb("VmRSS:");
    reset_peak();
    auto t = Clock::now();
    // The call is moved, not copied, because a copy made here would add another 40 MiB to the peak
    // being measured.
    auto a = run(router, std::move(c));
    const double ms = ms_since(t);
    // VmHWM is the kernel's high-water mark, so it also shows a buffer that was already freed by
    // the time of this read. One further full copy of the payload would appear as about +40,960
    // KiB.
    const long peak = status_kb("VmHWM:");
    std::printf(
        "upload: api_upload of 40 MiB to the fake on loopback: %.0f ms; resident before "
        "%ld KiB (payload included), peak during %ld KiB (+%ld KiB); answer %.60s\n",
        ms, rss_before, peak, peak - rss_before, a.text.c_str());
  }
  {
    std::size_t calls = 0;
    std::vector<ql::UploadPart> parts{
        {"file", "big.bin", "application/octet-stream", std::vector<std::uint8_t>(size, 0x33)}};
    // The clock starts after the parts are built, so filling the 40 MiB vector is not counted.
    auto t = Clock::now();
    auto r =
        ql::upload_with_watchdog(f.api, "/upload/create", {}, std::move(parts), std::string("tok"),
                                 [&](std::uint64_t, std::uint64_t) { ++calls; });
    // The callback count is printed beside the number of chunks: with the 64 KiB the text names,
    // 41,943,040 / 65,536 = 640. An upload that fails without a response prints status -1.
    std::printf(
        "upload: upload_with_watchdog of 40 MiB: %.0f ms, %zu progress callbacks "
        "(40 MiB / 64 KiB = %zu), status %d\n",
        ms_since(t), calls, size / ql::kUploadChunk, r ? r->status : -1);
  }
}

// Takes a copy, so the caller's samples keep their order. The input must not be empty. For an even
// count this is the upper of the two middle values: 200 samples give index 100.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Multiplying before dividing keeps the integer index exact: 200 samples give 190 and 2,000 give
// 1,900. The input must not be empty.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 95 / 100];
}

// A short network command, or (local) an asynchronous command that answers without the network,
// which shows whether the runtime still has a thread for it; `post`: a short request that
// changes something (it goes out on a connection of its own).
std::vector<double> short_latencies(app::Router& router, int n, bool local = false,
                                    bool post = false) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    app::CommandCall c;
    // local wins over post when both are set, here and in the choice of arguments.
    c.name = local ? "wechat_qr_poll" : "api_request";
    if (local)
      c.args = {{"uuid", "bad uuid"}};
    else if (post)
      c.args = {{"method", "POST"},
                {"path", "/cursors/collection"},
                {"query", nlohmann::json::object()},
                {"body", {{"cursorId", "1"}}}};
    else
      c.args = {
          {"method", "GET"}, {"path", "/home/catalogStamp"}, {"query", nlohmann::json::object()}};
    // Started after the arguments are built, so only the command is timed.
    auto t = Clock::now();
    // The answer is dropped, so a command that fails still counts as a sample.
    run(router, std::move(c));
    out.push_back(ms_since(t));
  }
  return out;
}

void bench_polls(ql::testing::FakeClient& f, app::Router& router) {
  // The idle figures are taken before any poll is started, as the baseline for the same calls
  // repeated below.
  auto idle = short_latencies(router, 200);
  auto idle_post = short_latencies(router, 200, false, true);
  std::printf("posts: short POST api_request latency: median %.2f ms p95 %.2f ms\n",
              median(idle_post), p95(idle_post));
  auto idle_local = short_latencies(router, 2000, true);
  f.fake->config({{"poll_idle_ms", 6000}});
  std::vector<std::future<app::Answer>> polls;
  for (int i = 0; i < 50; ++i) {
    // Each poll needs its own thread because run blocks. Without std::launch::async a poll could
    // be deferred until get(), and nothing would be held while the busy figures are taken.
    polls.push_back(std::async(std::launch::async, [&router] {
      app::CommandCall c;
      c.name = "wechat_qr_poll";
      c.args = {{"uuid", "abcdefgh"}};
      return run(router, std::move(c));
    }));
  }
  // Nothing signals that the polls have reached the fake, so a fixed wait gives them time. The
  // busy calls must then finish while the polls are still held, or they measure an idle router
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto busy = short_latencies(router, 200);
  auto busy_local = short_latencies(router, 2000, true);
  int waiting = 0;
  // get() waits for each poll to end. The comparison adds 1 only for this exact text, so an error
  // or another status lowers the count out of 50.
  for (auto& p : polls) waiting += p.get().text == R"({"status":"waiting"})";
  std::printf(
      "polls: short api_request latency: idle median %.2f ms p95 %.2f ms; with 50 long "
      "polls held median %.2f ms p95 %.2f ms; polls answered waiting: %d/50\n",
      median(idle), p95(idle), median(busy), p95(busy), waiting);
  std::printf(
      "polls: asynchronous command without network: idle median %.3f ms p95 %.3f ms; "
      "with 50 long polls held median %.3f ms p95 %.3f ms\n",
      median(idle_local), p95(idle_local), median(busy_local), p95(busy_local));
}

}  // namespace

int main() {
  ql::testing::FakeClient f;
  f.fake->config({{"token_policy", "any"}});
  // Declared before the router, which keeps working with it, so it is destroyed after the router.
  auto shell = std::make_unique<app::testing::FakeShell>();
  app::Router router(*shell);
  auto state = std::make_shared<app::AppState>();
  state->api = f.api;
  // A writable array and not a pointer to a literal, because mkdtemp replaces the six X characters
  // in place.
  char tmpl[] = "/tmp/ql-bench-XXXXXX";
  state->session = ql::SessionStore::load(::mkdtemp(tmpl), std::nullopt);
  (void)state->session->set_session_token("tok");
  router.set_state(state);
  app::register_commands(router, app::Area::Api);

  bench_signing(f.api);
  bench_upload(f, router);
  bench_polls(f, router);
  // Removes the directory that holds the session file, not just the file. The path comes from the
  // session, so state must still be alive here.
  std::filesystem::remove_all(state->session->path().parent_path());
  return 0;
}
