// Packs that are small to send but costly to decode (make_hostile_packs.py), through the
// router: each is answered within the decoding bounds; scans end when a newer scan,
// draft_cancel_pack or draft_new asks; cursor commands never queue behind studio jobs.
#include <chrono>
#include <thread>

#include "create/pack_scan.h"
#include "studio_support.h"

namespace app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The registry stand-in of cursor_restore lives under XDG_STATE_HOME: a private folder, set
// before anything opens it.
const fs::path& state_home() {
  static const fs::path dir = [] {
    auto d = make_temp_dir("lumetto-hostile-state-");
    ::setenv("XDG_STATE_HOME", d.c_str(), 1);
    ::unsetenv("SystemRoot");
    return d;
  }();
  return dir;
}

class HostilePackTest : public StudioTest {
 protected:
  static void SetUpTestSuite() {
    state_home();
    fx = new fs::path(make_temp_dir("lumetto-hostile-"));
    const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                            "/tests/unit/create/make_hostile_packs.py' '" +
                            fx->string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_hostile_packs.py failed");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*fx);
    delete fx;
  }
  void SetUp() override {
    StudioTest::SetUp();
    register_commands(router, Area::Cursor);
    data = make_temp_dir("lumetto-hostile-data-");
    state->data_dir = data;  // cursor_restore writes state.json here
  }
  void TearDown() override { fs::remove_all(data); }

  std::future<Answer> start(CommandCall c) {
    c.window = "main";
    auto done = std::make_shared<std::promise<Answer>>();
    auto fut = done->get_future();
    EXPECT_TRUE(router.invoke(std::move(c), [done](Answer a) { done->set_value(std::move(a)); }));
    return fut;
  }
  std::future<Answer> start_scan(const std::string& file, const std::string& ext) {
    CommandCall c;
    c.name = "draft_scan_pack";
    c.raw = true;
    c.args = nullptr;
    c.bytes = read_file_bytes(*fx / file);
    c.headers = {{"x-ext", ext}};
    return start(std::move(c));
  }
  std::future<Answer> start_call(const std::string& name) {
    CommandCall c;
    c.name = name;
    c.args = json::object();
    return start(std::move(c));
  }
  // Waits until `n` scans, cancels or new drafts have asked to end the scan before them.
  void wait_for_ticket(std::uint64_t n) {
    while (state->scan_ticket.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  fs::path data;
  static inline fs::path* fx = nullptr;
};

TEST_F(HostilePackTest, EveryPackIsAnsweredWithinTheDecodingBounds) {
  // A single GIF whose 600 frames of 2048 x 2048 all build on each other is refused before
  // any frame is decoded; an ordinary one is taken.
  const std::string too_large = "file is larger than 512 MB";
  EXPECT_EQ(failure(raw("draft_import", read_file_bytes(*fx / "big.gif"),
                        {{"x-state", "arrow"}, {"x-ext", "gif"}})),
            too_large);
  EXPECT_EQ(ok(call("draft_view"))["revision"], 0);
  auto small = ok(raw("draft_import", read_file_bytes(*fx / "small.gif"),
                      {{"x-state", "arrow"}, {"x-ext", "gif"}}));
  ASSERT_EQ(small["states"].size(), 1u);
  EXPECT_EQ(small["states"][0]["frames"], 8);

  // In a zip every such GIF keeps its refusal as its own error; the scan itself succeeds.
  for (const auto& [zip, count] : {std::pair{"gifs3.zip", 3}, std::pair{"gifs66.zip", 66}}) {
    SCOPED_TRACE(zip);
    auto s = ok(raw("draft_scan_pack", read_file_bytes(*fx / zip), {{"x-ext", "zip"}}));
    ASSERT_EQ(s["files"].size(), static_cast<std::size_t>(count));
    for (const auto& f : s["files"]) {
      EXPECT_EQ(f["error"], too_large);
      EXPECT_EQ(f["frames"], 0);
    }
    EXPECT_EQ(s["proposal"], json::array());
  }

  // Twelve .ani files of 24 kept frames of 1024 px hold more than a scan may: refused once
  // the third would pass the bound. 256 zips of 160 MiB each are refused by their headers.
  for (const auto& [file, ext] :
       {std::pair{"ani12.zip", "zip"}, std::pair{"bundle256.files", "files"}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(failure(raw("draft_scan_pack", read_file_bytes(*fx / file), {{"x-ext", ext}})),
              "the zip is too large once unpacked");
  }
  // A refused scan leaves the earlier pending pack alone.
  EXPECT_TRUE(state->draft.pending_pack.has_value());
}

// Each of a newer scan, draft_cancel_pack and draft_new ends a scan that waits for the draft
// lock (the test holds it, so the order is certain): the old scan answers cancelled and
// leaves no pending pack of its own.
TEST_F(HostilePackTest, ScansEndWhenANewerScanACancelOrANewDraftAsks) {
  for (const char* by : {"draft_scan_pack", "draft_cancel_pack", "draft_new"}) {
    SCOPED_TRACE(by);
    const std::uint64_t base = state->scan_ticket.load();
    std::unique_lock lock(state->draft_mu);
    auto first = start_scan("gifs3.zip", "zip");
    wait_for_ticket(base + 1);
    auto second =
        std::string(by) == "draft_scan_pack" ? start_scan("gifs3.zip", "zip") : start_call(by);
    wait_for_ticket(base + 2);
    lock.unlock();
    EXPECT_EQ(failure(first.get(), "unknown"), "the pack scan was cancelled");
    auto after = second.get();
    EXPECT_NE(after.kind, Answer::Kind::Failure) << after.text;
    EXPECT_EQ(state->draft.pending_pack.has_value(), std::string(by) == "draft_scan_pack");
  }
}

// A scan already under way stops between frames when asked, well before its end.
TEST_F(HostilePackTest, ARunningScanStopsBetweenFrames) {
  std::atomic<int> asked{0};
  const std::vector<std::uint8_t> body = read_file_bytes(*fx / "ani12.zip");
  std::lock_guard lock(state->draft_mu);
  auto r = scan_pack_bytes(state->draft, body, "zip", [&] { return ++asked > 5; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the pack scan was cancelled");
  EXPECT_EQ(asked.load(), 6);
  EXPECT_FALSE(state->draft.pending_pack.has_value());
}

// With the draft lock held and more studio calls queued than the blocking pool has threads,
// cursor commands still answer: they never wait behind studio jobs.
TEST_F(HostilePackTest, CursorCommandsDoNotQueueBehindStudioJobs) {
  std::unique_lock lock(state->draft_mu);
  std::vector<std::future<Answer>> queued;
  for (int i = 0; i < 80; ++i) queued.push_back(start_call("draft_view"));
  auto restore = start_call("cursor_restore");
  // Without pools of their own this would wait for the lock, which only this test releases.
  ASSERT_EQ(restore.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(restore.get().kind, Answer::Kind::Json);
  lock.unlock();
  for (auto& q : queued) EXPECT_EQ(q.get().kind, Answer::Kind::Json);
}

}  // namespace
}  // namespace app::testing
