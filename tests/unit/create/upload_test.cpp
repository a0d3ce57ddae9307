// Upload and reopening end to end through the router against the fake platform: a scanned
// Windows pack with a hotspot, a frame time and a cover, sent in small chunks through 503s
// and gaps; the unchanged second upload; the reopened upload; the fallback and failure paths.
#include <future>
#include <random>
#include <thread>

#include "../../fake-platform/fake_platform_fixture.h"
#include "create/skin_upload.h"
#include "ql/client_settings.h"
#include "ql/session.h"
#include "skin/package_writer.h"
#include "studio_support.h"
#include "tests/support/app_fake.h"

namespace app::testing {
namespace {

using lumetto::testing::FakePlatform;
using nlohmann::json;
namespace fs = std::filesystem;

// A square of noise: its PNG barely compresses, so a state of it makes a package of many chunks.
std::vector<std::uint8_t> noise_png(std::uint32_t side, unsigned seed) {
  std::mt19937 rng(seed);
  skin::Frame f;
  f.width = f.height = side;
  f.pixels.resize(std::size_t{side} * side * 4);
  for (auto& b : f.pixels) b = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  return *skin::encode_png(f);
}

class UploadTest : public StudioTest {
 protected:
  static void SetUpTestSuite() {
    data = new fs::path(make_temp_dir("lumetto-upload-data-"));
    fx = new fs::path(make_studio_fixtures());
    auto started = start_app_fake(*data);
    fake = started.fake;
    client = started.client;
  }
  static void TearDownTestSuite() {
    delete fake;
    delete client;
    fs::remove_all(*data);
    fs::remove_all(*fx);
    delete data;
    delete fx;
  }
  void SetUp() override {
    StudioTest::SetUp();
    fake->reset();
    auto s = ql::ClientSettings{};
    s.chunk_retry_unit = std::chrono::milliseconds(2);
    ql::set_client_settings(s);
    home = make_temp_dir("lumetto-upload-home-");
    state->data_dir = home;
    state->api = ql::ApiClient{fake->base_url(), "2.0.0", *client};
    state->session = std::make_shared<ql::SessionStore>(home / "session.json", "tok-studio", false);
  }
  void TearDown() override {
    ql::set_client_settings({});
    fs::remove_all(home);
  }

  json upload(json args) {
    auto a = call("draft_upload", std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    return a.kind == Answer::Kind::Json ? json::parse(a.text) : json();
  }
  static json upload_args(const std::string& name) {
    return {{"name", name},
            {"description", "霓虹 set"},
            {"publish", true},
            {"tagIds", json::array({"t1", "t2"})}};
  }
  // Paths of the requests the fake saw under /upload/.
  std::vector<std::string> upload_paths() {
    std::vector<std::string> out;
    for (const auto& e : fake->log("/upload/*")) out.push_back(e["path"]);
    return out;
  }
  // A draft ready to upload: one small state.
  void small_draft() {
    import_png("arrow", 32);
    ok(call("draft_set_meta", {{"name", "Small"}, {"description", ""}}));
  }

  static inline fs::path* data = nullptr;
  static inline fs::path* fx = nullptr;
  static inline FakePlatform* fake = nullptr;
  static inline std::shared_ptr<ql::HttpClient>* client = nullptr;
  fs::path home;
};

TEST_F(UploadTest, ScanEditUploadThroughFaultsThenKeepThenReopen) {
  // Scan a Windows pack folder and take its proposal; then a hotspot, a frame time, a cover.
  auto scan =
      ok(raw("draft_scan_pack", bundle_of_folder(*fx / "winpack_utf16"), {{"x-ext", "files"}}));
  ok(call("draft_apply_pack", {{"picks", scan["proposal"]}, {"merge", false}}));
  // A large state of noise makes the package several chunks long.
  ok(raw("draft_import", noise_png(256, 1), {{"x-state", "pen"}, {"x-ext", "png"}}));
  ok(call("draft_set_hotspot", {{"key", "arrow"}, {"x", 5}, {"y", 6}}));
  ok(call("draft_set_frame_ms", {{"key", "wait"}, {"ms", 50}}));
  const auto cover = png_square(40, 90);
  ok(raw("draft_set_cover", cover, {{"x-mime", "image/png"}}));

  fake->config({{"max_chunk", 65536}});  // the smallest chunk there is
  // Two 503s, then a gap reply that claims more than the platform holds: the next chunk meets
  // the platform's own gap and the upload goes back to what it really has.
  fake->add_fault({{"path", "/upload/chunk"}, {"mode", "status"}, {"status", 503}, {"count", 2}});
  fake->add_fault(
      {{"path", "/upload/chunk"},
       {"mode", "status"},
       {"status", 409},
       {"count", 1},
       {"body",
        {{"success", false}, {"code", "UPLOAD_CHUNK_GAP"}, {"data", {{"received", 65536}}}}}});

  auto reply = upload(upload_args("Neon"));
  ASSERT_EQ(reply["status"], 200) << reply;
  ASSERT_EQ(reply["body"]["success"], true) << reply;
  const std::string id = reply["body"]["data"]["uploadId"];
  EXPECT_FALSE(id.empty());

  // The requests in order: session, chunks with their retries and resyncs, the final create.
  auto log = fake->log("/upload/*");
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[0]["path"], "/upload/session");
  EXPECT_EQ(log[0]["body_canonical"], true);  // keys in byte order
  EXPECT_EQ(log[0]["body_json"]["files"].size(), 2u);
  EXPECT_EQ(log[0]["body_json"]["files"][0]["field"], "file");
  EXPECT_EQ(log[0]["body_json"]["files"][1]["name"], "cover.png");
  EXPECT_FALSE(log[0]["body_json"].contains("packMode"));
  EXPECT_EQ(log[1]["status"], 503);
  EXPECT_EQ(log[1]["query_raw"].get<std::string>().rfind("sessionId=", 0), 0u);
  EXPECT_NE(log[1]["query_raw"].get<std::string>().find("&field=file&offset=0"), std::string::npos);
  EXPECT_EQ(log[2]["method"], "GET");  // the resync after a failure
  EXPECT_EQ(log[2]["path"], "/upload/session");
  EXPECT_EQ(log[3]["status"], 503);
  EXPECT_EQ(log[5]["status"], 409);
  EXPECT_EQ(log[6]["query"]["offset"], "65536");
  EXPECT_EQ(log[6]["status"], 409);  // the platform's own gap: it holds 0 bytes
  EXPECT_EQ(log[7]["query"]["offset"], "0");
  for (const auto& e : log) {
    if (e["path"] != "/upload/chunk") continue;
    EXPECT_LE(e["body_size"].get<std::uint64_t>(), 65536u);
    EXPECT_EQ(e["signature"]["verdict"], "ok");
    EXPECT_EQ(e["auth"], "tok-studio");
  }
  EXPECT_EQ(log.back()["path"], "/upload/create");

  // The final form: the text fields in order, then the session; the package the fake
  // reassembled is the draft's own package, checked there by its SHA-256.
  auto stored = fake->uploads().back();
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& p : stored["parts"]) fields.emplace_back(p["name"], p.value("text", ""));
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"tagIds", R"(["t1","t2"])"}));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"name", "Neon"}));
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"description", "霓虹 set"}));
  EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"publish", "1"}));
  EXPECT_EQ(fields[4].first, "uploadSession");
  auto sessions = fake->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  auto zip = fake->request("GET", "/files/mem/uploads/" + id + "/skin.zip");
  ASSERT_EQ(zip.status, 200);
  const auto expected_zip = *skin::write_package_bytes(state->draft.skin);
  EXPECT_EQ(zip.body, std::string(expected_zip.begin(), expected_zip.end()));

  // Progress pairs: never sent > total, the last one complete.
  auto events = shell.events_named("upload:progress");
  ASSERT_FALSE(events.empty());
  const std::uint64_t total = expected_zip.size() + cover.size();
  for (const auto& e : events) {
    auto pair = json::parse(e.payload);
    EXPECT_LE(pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>());
    EXPECT_EQ(pair[1], total);
  }
  EXPECT_EQ(json::parse(events.back().payload), json::array({total, total}));

  // Marked as uploaded; the cover was consumed.
  auto view = ok(call("draft_view"));
  EXPECT_EQ(view["id"], id);
  EXPECT_EQ(view["dirty"], false);
  EXPECT_FALSE(state->cover);

  // Unchanged: one request to update with packMode "keep", no session, no progress.
  fake->clear_log();
  shell.events.clear();
  reply = upload(upload_args("Neon 2"));
  EXPECT_EQ(reply["body"]["success"], true) << reply;
  EXPECT_EQ(upload_paths(), std::vector<std::string>{"/upload/update"});
  stored = fake->uploads().back();
  std::map<std::string, std::string> sent;
  for (const auto& p : stored["parts"]) sent[p["name"]] = p.value("text", "");
  EXPECT_EQ(sent["packMode"], "keep");
  EXPECT_EQ(sent["uploadId"], id);
  EXPECT_EQ(sent["name"], "Neon 2");
  EXPECT_FALSE(sent.count("file"));
  EXPECT_TRUE(shell.events_named("upload:progress").empty());

  // Reopen: the same states back, a new session, clean; an upload of it keeps the package.
  const auto states = state->draft.skin.states;
  const auto session = state->draft.session;
  const std::string url = fake->origin() + "/files/mem/uploads/" + id + "/skin.zip";
  view = ok(call("draft_open_upload", {{"id", id},
                                       {"url", url},
                                       {"name", "Reopened"},
                                       {"description", "again"},
                                       {"tagIds", json::array({"t3"})}}));
  EXPECT_EQ(view["id"], id);
  EXPECT_EQ(view["name"], "Reopened");
  EXPECT_EQ(view["tags"], json::array({"t3"}));
  EXPECT_EQ(view["revision"], 0);
  EXPECT_EQ(view["dirty"], false);
  EXPECT_EQ(view["session"], session + 1);
  EXPECT_EQ(state->draft.skin.states, states);
  EXPECT_TRUE(fs::is_empty(home / "tmp"));  // the scratch folder is gone
  fake->clear_log();
  reply = upload(upload_args("Reopened"));
  EXPECT_EQ(upload_paths(), std::vector<std::string>{"/upload/update"});
  // An edit of the states sends the package again.
  ok(call("draft_set_frame_ms", {{"key", "wait"}, {"ms", 70}}));
  fake->clear_log();
  upload(upload_args("Reopened"));
  EXPECT_EQ(upload_paths().front(), "/upload/session");
}

TEST_F(UploadTest, SessionRepliesThatFallBackToOneRequestAndThoseThatAnswer) {
  struct Case {
    int status;
    json body;
    bool fallback;
  };
  const std::vector<Case> cases = {
      {404, {{"success", false}, {"code", "NOT_HERE"}}, true},
      {404, {{"success", false}}, true},
      {404, {{"success", false}, {"code", "UPLOAD"}}, true},
      {405, {{"success", false}, {"code", "METHOD_NOT_ALLOWED"}}, true},
      {404, {{"success", false}, {"code", "UPLOAD_NOT_FOUND"}}, false},
      {405, {{"success", false}, {"code", "NOPE"}}, false},
      {400, {{"success", false}, {"code", "BAD"}}, false},
  };
  small_draft();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump() + " " + std::to_string(c.status));
    fake->reset();
    shell.events.clear();
    state->draft.id.reset();
    state->draft.saved.reset();
    fake->add_fault({{"path", "/upload/session"},
                     {"mode", "status"},
                     {"status", c.status},
                     {"body", c.body},
                     {"count", 1}});
    auto reply = upload(upload_args("Small"));
    if (c.fallback) {
      EXPECT_EQ(upload_paths(), (std::vector<std::string>{"/upload/session", "/upload/create"}));
      EXPECT_EQ(reply["body"]["success"], true);
      auto parts = fake->uploads().back()["parts"];
      EXPECT_EQ(parts.back()["name"], "file");
      EXPECT_EQ(parts.back()["filename"], "skin.zip");
      EXPECT_FALSE(shell.events_named("upload:progress").empty());
      EXPECT_FALSE(state->draft.dirty());
    } else {
      EXPECT_EQ(upload_paths(), std::vector<std::string>{"/upload/session"});
      EXPECT_EQ(reply["status"], c.status);
      EXPECT_EQ(reply["body"], c.body);
      EXPECT_TRUE(state->draft.dirty());
      EXPECT_FALSE(state->draft.id);
    }
  }
}

TEST_F(UploadTest, FailuresThatEndTheUploadLeaveTheDraftUnmarked) {
  small_draft();
  // Seven failures in a row for one part: stalled, after six waits and resyncs.
  fake->add_fault({{"path", "/upload/chunk"}, {"mode", "status"}, {"status", 503}, {"count", -1}});
  EXPECT_EQ(failure(call("draft_upload", upload_args("Small")), "network"), "upload stalled");
  auto log = fake->log("/upload/*");
  int chunks = 0, resyncs = 0;
  for (const auto& e : log) {
    chunks += e["path"] == "/upload/chunk";
    resyncs += e["method"] == "GET";
  }
  EXPECT_EQ(chunks, 7);
  EXPECT_EQ(resyncs, 6);
  // Chunk replies that take nothing count as failures too, so a platform answering so
  // cannot hold the upload in a loop.
  fake->reset();
  fake->add_fault({{"path", "/upload/chunk"},
                   {"mode", "status"},
                   {"status", 200},
                   {"count", -1},
                   {"body", {{"success", true}, {"data", {{"received", 0}}}}}});
  EXPECT_EQ(failure(call("draft_upload", upload_args("Small")), "network"), "upload stalled");
  // A final reply needs status 200 as well as success.
  fake->reset();
  fake->add_fault({{"path", "/upload/create"},
                   {"mode", "status"},
                   {"status", 202},
                   {"count", 1},
                   {"body", {{"success", true}, {"data", {{"uploadId", "up9"}}}}}});
  EXPECT_EQ(upload(upload_args("Small"))["status"], 202);
  EXPECT_FALSE(state->draft.id);
  EXPECT_TRUE(state->draft.dirty());
  EXPECT_FALSE(state->synced);

  EXPECT_EQ(failure(call("draft_upload", {{"name", "S"},
                                          {"description", ""},
                                          {"publish", false},
                                          {"tagIds", json::array({"a", "b", "c", "d"})}})),
            "at most 3 categories");
  state->session = std::make_shared<ql::SessionStore>(home / "s2.json", std::nullopt, false);
  auto a = call("draft_upload", upload_args("Small"));
  EXPECT_EQ(a.text, R"({"code":null,"kind":"api","message":"","status":401})");
}

TEST_F(UploadTest, TheFinalRequestIsSentOnceAndALostAnswerIsANetworkError) {
  small_draft();
  // The platform reads the whole request and closes the connection without answering; it
  // may have made the upload all the same, so a second copy would make it twice.
  fake->add_fault(
      {{"path", "/upload/create"}, {"mode", "no_answer"}, {"hold_ms", 0}, {"count", 1}});
  EXPECT_FALSE(failure(call("draft_upload", upload_args("Small")), "network").empty());
  EXPECT_EQ(fake->log("/upload/create").size(), 1u);
  EXPECT_FALSE(state->draft.id);
  EXPECT_TRUE(state->draft.dirty());
}

TEST_F(UploadTest, AnEmptyUploadIdCountsAsNoneAndANewIdIsKeptAfterAnEdit) {
  small_draft();
  fake->add_fault({{"path", "/upload/create"},
                   {"mode", "status"},
                   {"status", 200},
                   {"count", 1},
                   {"body", {{"success", true}, {"data", {{"uploadId", ""}}}}}});
  upload(upload_args("Small"));
  EXPECT_FALSE(state->draft.id);
  EXPECT_TRUE(state->draft.dirty());
  // An edit while the upload runs: the draft stays dirty but keeps the new id, so the next
  // upload updates that upload instead of making another.
  fake->reset();
  fake->add_fault({{"path", "/upload/create"}, {"mode", "hold_answer"}, {"count", 1}});
  auto running = std::async(std::launch::async, [&] { return upload(upload_args("Small")); });
  while (fake->log("/upload/create").empty()) std::this_thread::yield();
  ok(call("draft_set_frame_ms", {{"key", "arrow"}, {"ms", 30}}));
  fake->admin("POST", "release");
  auto reply = running.get();
  ASSERT_EQ(reply["body"]["success"], true);
  EXPECT_EQ(state->draft.id, reply["body"]["data"]["uploadId"].get<std::string>());
  EXPECT_TRUE(state->draft.dirty());
  ASSERT_TRUE(state->synced);
  fake->clear_log();
  upload(upload_args("Small"));
  EXPECT_EQ(upload_paths().back(), "/upload/update");
}

TEST_F(UploadTest, ReopeningFailuresLeaveTheDraftAndRemoveTheScratchFolder) {
  small_draft();
  const auto before = state->draft.skin;
  const auto session = state->draft.session;
  auto reopen = [&](const std::string& url) {
    return call("draft_open_upload",
                {{"id", "up1"}, {"url", url}, {"name", "n"}, {"description", ""}});
  };
  EXPECT_EQ(failure(reopen("ftp://x/skin.zip"), "unknown"), "bad url ftp://x/skin.zip");
  EXPECT_EQ(failure(reopen("HTTPS://x/skin.zip"), "unknown"), "bad url HTTPS://x/skin.zip");
  auto a = reopen(fake->origin() + "/files/mem/none.zip");
  EXPECT_EQ(a.text, R"({"code":null,"kind":"api","message":"","status":404})");
  fake->add_fault({{"path", "/files/mem/big.zip"},
                   {"mode", "status"},
                   {"status", 200},
                   {"body", "x"},
                   {"declare_length", 50000000},
                   {"count", 1}});
  EXPECT_EQ(failure(reopen(fake->origin() + "/files/mem/big.zip")), "file too large");
  fake->add_fault({{"path", "/files/mem/broken.zip"},
                   {"mode", "status"},
                   {"status", 200},
                   {"body", "not a zip"},
                   {"count", 1}});
  EXPECT_NE(failure(reopen(fake->origin() + "/files/mem/broken.zip"), "cursor"), "");
  EXPECT_EQ(state->draft.skin, before);
  EXPECT_EQ(state->draft.session, session);
  EXPECT_FALSE(state->synced);
  EXPECT_TRUE(!fs::exists(home / "tmp") || fs::is_empty(home / "tmp"));
}

TEST(UploadChunks, SizesAdaptWithinTheirBoundsAndWaitsGrow) {
  struct Adapt {
    std::uint64_t length;
    double secs;
    std::uint64_t max_chunk, want;
  };
  const std::vector<Adapt> cases = {
      {262144, 1.0, 2097152, 524288},   // 786,432 bounded to twice the chunk
      {262144, 10.0, 2097152, 131072},  // 78,643 bounded to half
      {262144, 0.01, 2097152, 524288},  // counts as 0.05 s
      {262144, 3.0, 2097152, 262144},   {65536, 100.0, 2097152, 65536},  // never below 64 KiB
      {2097152, 0.5, 2097152, 2097152},                                  // never above the ceiling
      {65536, 0.01, 65536, 65536},
  };
  for (const auto& c : cases)
    EXPECT_EQ(adapt_chunk_size(c.length, c.secs, c.max_chunk), c.want) << c.length << " " << c.secs;
  std::vector<std::uint64_t> waits;
  for (std::uint32_t n = 1; n <= 7; ++n) waits.push_back(retry_wait_units(n));
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{2, 4, 8, 16, 30, 30, 30}));
  const std::vector<std::pair<json, std::uint64_t>> ceilings = {
      {json::object(), 2097152},
      {{{"data", {{"maxChunk", 1000}}}}, 65536},
      {{{"data", {{"maxChunk", 65537}}}}, 65537},
      {{{"data", {{"maxChunk", 100000}}}}, 100000},
      {{{"data", {{"maxChunk", -5}}}}, 2097152},
      {{{"data", {{"maxChunk", "big"}}}}, 2097152},
  };
  for (const auto& [body, want] : ceilings) EXPECT_EQ(read_max_chunk(body), want) << body;
}

}  // namespace
}  // namespace app::testing
