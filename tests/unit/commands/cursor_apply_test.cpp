// cursor_apply end to end: the router, the fake platform's pack download, the registry and
// system-parameter stand-ins, state.json.
#include "commands/cursor_apply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "../../fake-platform/fake_platform_fixture.h"
#include "app/app_state.h"
#include "app/router.h"
#include "commands/cursor_commands.h"
#include "commands/cursor_pack.h"
#include "platform/linux/registry_store.h"
#include "ql/client_settings.h"
#include "ql/fs.h"
#include "ql/http_client.h"
#include "ql/session.h"
#include "ql/sign.h"
#include "shell/command_table.h"
#include "tests/support/app_fake.h"
#include "tests/support/command_suite.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::FakePlatform;
using nlohmann::json;

fs::path make_temp(const std::string& prefix) { return testing::make_temp_dir(prefix); }

// The process-wide registry stand-in lives under XDG_STATE_HOME; point it at a private folder
// before anything opens it, and keep the Windows folder unknown.
const fs::path& state_home() {
  static const fs::path dir = [] {
    auto d = make_temp("lumetto-apply-state-");
    ::setenv("XDG_STATE_HOME", d.c_str(), 1);
    ::unsetenv("SystemRoot");
    return d;
  }();
  return dir;
}

// Binary mode keeps zip bytes unchanged on their way through. A file that cannot be opened gives
// an empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two details are used later. The double space in the name shows how a scheme name is rewritten,
// and arrow.ani sits in a subfolder while hand.cur does not, which shows that the install folder
// is flat.
const char* kConfig = R"({"name":"Night  Sky","configData":[
  {"objKey":"Arrow","fileName":"cursors/arrow.ani"},
  {"objKey":"Hand","fileName":"hand.cur"}]})";

// The cursor files and the config, zipped by Info-ZIP with the password of the file name.
std::string make_pack(const fs::path& work, const std::string& password,
                      const char* config = kConfig, std::size_t filler = 0) {
  // Numbers each pack within the process. The increment falls between the two uses, so the first
  // call fills pack-src-0 and writes pack-1.zip. A fresh output name matters because zip adds to
  // an archive that already exists.
  static int n = 0;
  auto root = work / ("pack-src-" + std::to_string(n++));
  fs::create_directories(root / "cursors");
  fs::create_directories(root / "meta");
  std::ofstream(root / "cursors" / "arrow.ani", std::ios::binary) << "RIFF-arrow";
  std::ofstream(root / "hand.cur", std::ios::binary) << "hand-cursor";
  std::string names = " cursors/arrow.ani hand.cur";
  // A null config builds a pack without the config entry, for the case where the installer finds
  // none.
  if (config) {
    std::ofstream(root / "meta" / "quillon-config.json", std::ios::binary) << config;
    names += " meta/quillon-config.json";
  }
  if (filler) {
    // Incompressible bytes, so the pack has a known size.
    std::mt19937 rng(7);
    // The generator has a fixed seed, so the filler is the same on every run. Its job is size: it
    // makes downloads long enough to time out, to report progress several times or to pass the
    // size cap.
    std::string bytes(filler, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(root / "filler.bin", std::ios::binary) << bytes;
    names += " filler.bin";
  }
  auto out = work / ("pack-" + std::to_string(n) + ".zip");
  // Changing into the source folder first makes the entry names relative, as the config expects
  // them. An empty password leaves out -P and gives an unencrypted pack. Paths and password are
  // placed in single quotes, so they must not contain one.
  std::string cmd = "cd '" + root.string() + "' && zip -q -X " +
                    (password.empty() ? "" : "-P '" + password + "' ") + "'" + out.string() + "'" +
                    names;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("zip failed");
  return read_text(out);
}

// Wraps an answer so tests can read its JSON for both kinds, since failures carry JSON too. Each
// value() call parses the text again.
struct Outcome {
  Answer answer;
  json value() const { return json::parse(answer.text); }
};

class ApplyTest : public testing::CommandSuite<ApplyTest> {
 public:
  static void fill_data(const fs::path& data) {
    state_home();
    fs::create_directories(data / "packs");
  }

 protected:
  void SetUp() override {
    start(Area::Cursor);
    // Injected failures and recorded calls live in process-wide objects, so leftovers from an
    // earlier test would break this one or spoil the reload counts.
    platform::file_registry().clear_failures();
    platform::fake_system_params().clear();
  }
  void TearDown() override { finish(); }

  // Serves `pack` for the id with the given meta members.
  void serve(const std::string& id, const std::string& pack, json meta = json::object()) {
    // The fake finds a pack by two files named after the id, the zip and a JSON description
    // pointing to it. Serving the same id again overwrites both.
    std::ofstream(*fake_data / "packs" / (id + ".zip"), std::ios::binary) << pack;
    meta["file"] = id + ".zip";
    std::ofstream(*fake_data / "packs" / (id + ".json")) << meta.dump();
  }
  std::string pack_for(const std::string& file_name, const char* config = kConfig,
                       std::size_t filler = 0) {
    // Takes what follows the first dot: "skin-1.pack.zip" gives "pack.zip". For names with two
    // dots this equals the result of pack_password_input, so the installer can open the pack.
    // Without a dot, find() returns npos, adding one wraps to 0, and the whole name is used.
    auto input = file_name.substr(file_name.find('.') + 1);
    // Names the rule refuses still get a pack, under some password.
    return make_pack(data, derive_pack_password(input).value_or("unused-pw"), config, filler);
  }

  Outcome call(const std::string& name, json args) {
    // The qualified name is needed: this overload hides the base one, and a plain call would
    // recurse.
    return {CommandSuite::call(name, std::move(args))};
  }
  Outcome apply(const std::string& id, json cover = nullptr) {
    return call("cursor_apply", {{"id", id}, {"name", "夜空"}, {"cover", cover}});
  }

  // The stages and pairs in order, as "p:prepare" and "d:[1,2]".
  std::vector<std::string> events() {
    // Commands record events from other threads, so the list is copied out under the shell's
    // mutex. Progress payloads are JSON strings and are parsed to lose their quotes; download
    // payloads stay as raw text, so pairs can be compared literally.
    std::lock_guard lock(shell.mu);
    std::vector<std::string> out;
    for (const auto& e : shell.events) {
      if (e.name == "cursor:progress")
        out.push_back("p:" + json::parse(e.payload).get<std::string>());
      if (e.name == "cursor:download") out.push_back("d:" + e.payload);
    }
    return out;
  }
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.starts_with("p:")) out.push_back(e.substr(2));
    return out;
  }

  // Reads one value, with the empty name standing for the key's default value, where the scheme
  // name is kept. It opens through create_key and uses the result unchecked, so it must not run
  // while a CreateKey failure is still pending.
  std::optional<platform::RegValue> reg_value(const std::string& key, const std::string& name) {
    auto& reg = platform::file_registry();
    auto k = reg.create_key(key);
    auto v = reg.query_value(k->first, name);
    reg.close_key(k->first);
    if (!v) return std::nullopt;
    return *v;
  }
  // Writes under the cursor key with the same type and encoding that an apply uses, so the stored
  // bytes can be compared directly.
  void set_reg(const std::string& name, const std::string& text) {
    auto& reg = platform::file_registry();
    auto k = reg.create_key("Control Panel\\Cursors");
    reg.set_value(k->first, name, platform::kRegExpandSz, wide_nul_bytes(text));
    reg.close_key(k->first);
  }
  std::size_t reloads() {
    std::size_t n = 0;
    // Adds one for each recorded call whose action is 0x57 and ignores the rest, such as those
    // that set a size. The count runs on from SetUp or the last clear().
    for (const auto& c : platform::fake_system_params().calls()) n += c.action == 0x57;
    return n;
  }
  std::vector<fs::path> install_folders() {
    std::vector<fs::path> out;
    // With the error code form a missing cursors folder gives an empty list instead of an
    // exception, which is the expected state before any install.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data / "cursors", ec)) out.push_back(e.path());
    return out;
  }
  // A user scheme and an applied record that a failure before the registry must leave alone.
  void user_setup() {
    set_reg("Arrow", "C:\\mine\\arrow.cur");
    save_state(*state, Applied{"old", "旧", std::nullopt, 5, 2});
  }
  // Checks the registry, the record in memory, the record on disk and the absence of a reload,
  // since a partial change could show in just one of them. Needs user_setup() first. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  void expect_user_setup_kept() {
    auto arrow = reg_value("Control Panel\\Cursors", "Arrow");
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->data, wide_nul_bytes("C:\\mine\\arrow.cur"));
    ASSERT_TRUE(state->applied_copy());
    EXPECT_EQ(state->applied_copy()->id, "old");
    EXPECT_EQ(json::parse(read_text(data / "state.json"))["applied"]["id"], "old");
    EXPECT_EQ(reloads(), 0u);
  }
  // The state after a rollback: the default scheme name, no Arrow value, and no applied record in
  // memory or in state.json. It is the opposite of expect_user_setup_kept(), and the test name
  // tells which one applies.
  void expect_rolled_back() {
    EXPECT_FALSE(reg_value("Control Panel\\Cursors", "Arrow"));  // no SystemRoot: deleted
    auto name = reg_value("Control Panel\\Cursors", "");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->data, wide_nul_bytes("@main.cpl,-1020"));
    EXPECT_FALSE(state->applied_copy());
    EXPECT_TRUE(json::parse(read_text(data / "state.json"))["applied"].is_null());
  }
};

TEST_F(ApplyTest, AppliesThePackAndRecordsIt) {
  const std::string pack = pack_for("skin-1.pack.zip");
  serve("sk-1", pack, {{"fileName", "skin-1.pack.zip"}, {"version", 3}});
  // Taken before the apply, as a lower bound for the appliedAt time in the record.
  const auto before = ql::now_ms();
  auto out = apply("sk-1", "https://img/cover.png");
  ASSERT_EQ(out.answer.kind, Answer::Kind::Json) << out.answer.text;

  const auto ev = events();
  const std::vector<std::string> head = {"p:prepare", "p:download",
                                         "d:[0," + std::to_string(pack.size()) + "]"};
  // Guards the index arithmetic below. How many pairs appear in the middle depends on timing, so
  // only the first three and last three events are compared. For a pack of 900 bytes these include
  // [0,900] near the start and [900,900] just before install.
  ASSERT_GE(ev.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 3), head);
  const std::string last_pair =
      "d:[" + std::to_string(pack.size()) + "," + std::to_string(pack.size()) + "]";
  EXPECT_EQ(ev[ev.size() - 3], last_pair);
  EXPECT_EQ(ev[ev.size() - 2], "p:install");
  EXPECT_EQ(ev.back(), "p:done");

  // The signed request with its query in order.
  auto log = fake->log("/cursors/enableDownloadCursor");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["query_raw"], "platform=win&cursorId=sk-1");
  EXPECT_EQ(log[0]["signature"]["verdict"], "ok");
  EXPECT_EQ(log[0]["auth"], "tok-1");

  auto folders = install_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("sk-1-"));
  // Each space becomes its own underscore, so the two spaces in the config name give two
  // underscores.
  EXPECT_EQ(reg_value("Control Panel\\Cursors", "")->data, wide_nul_bytes("Night__Sky"));
  auto arrow = reg_value("Control Panel\\Cursors", "Arrow");
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->type, platform::kRegExpandSz);
  // The config names cursors/arrow.ani, yet the file lies directly in the install folder, and the
  // registry holds its full path.
  EXPECT_EQ(arrow->data, wide_nul_bytes((folders[0] / "arrow.ani").string()));
  EXPECT_EQ(reg_value("Control Panel\\Cursors", "Hand")->data,
            wide_nul_bytes((folders[0] / "hand.cur").string()));
  EXPECT_EQ(reloads(), 1u);

  auto v = out.value();
  EXPECT_EQ(v["applied"]["id"], "sk-1");
  EXPECT_EQ(v["applied"]["name"], "夜空");
  EXPECT_EQ(v["applied"]["cover"], "https://img/cover.png");
  EXPECT_EQ(v["applied"]["version"], 3);
  EXPECT_GE(v["applied"]["appliedAt"].get<std::uint64_t>(), before);
  EXPECT_EQ(v["scale"], 1.0);
  auto saved = json::parse(read_text(data / "state.json"));
  EXPECT_EQ(saved["applied"], v["applied"]);

  // A second apply replaces the first install folder.
  serve("sk-2", pack_for("b.pack.zip"), {{"fileName", "b.pack.zip"}});
  auto second = apply("sk-2");
  ASSERT_EQ(second.answer.kind, Answer::Kind::Json) << second.answer.text;
  // One folder is left, and it belongs to sk-2, so the folder of the first apply was removed once
  // the second had taken over. The reload count of 2 covers both applies.
  folders = install_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("sk-2-"));
  EXPECT_TRUE(second.value()["applied"]["version"].is_null());
  EXPECT_TRUE(second.value()["applied"]["cover"].is_null());
  EXPECT_EQ(reloads(), 2u);
}

TEST_F(ApplyTest, WithoutTokenAnswers401BeforeAnyEvent) {
  // Replaces the session with one that holds no token. The 401 is then produced locally: the fake
  // sees no request and the shell no event, not even "prepare".
  state->session = std::make_shared<ql::SessionStore>(data / "session.json", std::nullopt, false);
  auto out = apply("sk-1");
  ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(out.value(), json::parse(R"({"code":null,"kind":"api","message":"","status":401})"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(fake->log("/cursors/enableDownloadCursor").empty());
}

TEST_F(ApplyTest, StatusOtherThan200TakesMessageAndCodeByTheirTypes) {
  // When msg is present it decides, even with a wrong type: a numeric msg gives an empty message
  // and does not fall back to message. A code is passed on only if it is text, so "C1" stays and 3
  // becomes null.
  struct Case {
    json body;  // null: a text body
    const char* message;
    json code;
  };
  const Case cases[] = {
      {{{"msg", 5}, {"message", "text"}}, "", nullptr},
      {{{"message", "gone"}, {"code", "C1"}}, "gone", "C1"},
      {{{"msg", "没有"}, {"message", "x"}, {"code", 3}}, "没有", nullptr},
      {nullptr, "", nullptr},
  };
  user_setup();
  for (const auto& c : cases) {
    fake->clear_faults();
    json fault = {{"path", "/cursors/enableDownloadCursor"},
                  {"mode", "status"},
                  {"status", 404},
                  {"count", 1}};
    // A null body in the table means a reply that is not JSON, sent as HTML. Message and code then
    // come out empty and null while the status is still reported.
    fault["body"] = c.body.is_null() ? json("<html>not json</html>") : c.body;
    if (c.body.is_null()) fault["content_type"] = "text/html";
    fake->add_fault(fault);
    {
      // Removes the events of the previous case. The braces release the mutex before apply() runs,
      // because recording and reading events need it.
      std::lock_guard lock(shell.mu);
      shell.events.clear();
    }
    auto out = apply("sk-x");
    ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
    auto v = out.value();
    EXPECT_EQ(v["kind"], "api");
    EXPECT_EQ(v["status"], 404);
    EXPECT_EQ(v["message"], c.message) << c.body.dump();
    EXPECT_EQ(v["code"], c.code) << c.body.dump();
    // The "download" stage follows a good status, so a refused request stops after "prepare".
    EXPECT_EQ(stages(), std::vector<std::string>{"prepare"});
  }
  // The fake's own 404 for a pack it does not have.
  auto out = apply("missing");
  EXPECT_EQ(out.value()["message"], "资源不存在");
  EXPECT_EQ(out.value()["code"], "CURSOR_NOT_FOUND");
  expect_user_setup_kept();
}

// Failures after the download but before the registry is written: the user's cursors and
// record stay as they were (the defaults are not forced on them).
TEST_F(ApplyTest, FailuresBeforeTheRegistryLeaveCursorsAndRecordAlone) {
  struct Case {
    const char* id;
    std::string pack;
    json meta;
    std::string message_prefix;
  };
  // The name rules differ in kind. "pack.zip" has too few dots to yield a password input and
  // counts as having no file name, like a header without one. "a..zip" does yield ".zip", but no
  // password can be derived from that, so the name is called invalid.
  const std::vector<Case> cases = {
      {"n1", pack_for("pack.zip"), {{"fileName", "pack.zip"}}, "下载的资源包缺少文件名"},
      {"n2", pack_for("x.pack.zip"), {{"disposition", "attachment"}}, "下载的资源包缺少文件名"},
      {"n3", pack_for("x.pack.zip"), {{"disposition", ""}}, "下载的资源包缺少文件名"},
      {"n4", pack_for("x.pack.zip"), {{"fileName", "a..zip"}}, "资源包文件名不合法"},
      {"n5", make_pack(data, "wrong-pw"), {{"fileName", "s.pack.zip"}}, ""},
      {"n6", pack_for("s.pack.zip", nullptr), {{"fileName", "s.pack.zip"}}, "资源包里没有配置文件"},
      {"n7",
       pack_for("s.pack.zip", R"({"configData":[]})"),
       {{"fileName", "s.pack.zip"}},
       "配置文件格式不对: "},
      {"n8", "not a zip at all", {{"fileName", "s.pack.zip"}}, "zip: "},
  };
  user_setup();
  for (const auto& c : cases) {
    serve(c.id, c.pack, c.meta);
    {
      std::lock_guard lock(shell.mu);
      shell.events.clear();
    }
    auto out = apply(c.id);
    ASSERT_EQ(out.answer.kind, Answer::Kind::Failure) << c.id;
    auto v = out.value();
    EXPECT_EQ(v["kind"], "cursor") << c.id;
    const std::string msg = v["message"];
    if (c.message_prefix.empty()) {
      // A wrong password fails opening the entry or reading its data.
      EXPECT_TRUE(msg.starts_with("zip: ") || msg.starts_with("解压失败（密码不对或文件损坏）: "))
          << msg;
    } else {
      EXPECT_TRUE(msg.starts_with(c.message_prefix)) << c.id << ": " << msg;
    }
    // These two messages are complete sentences and must match exactly. The others end in a detail
    // from the zip or JSON reader, so only their beginning is fixed.
    if (c.message_prefix == "下载的资源包缺少文件名" || c.message_prefix == "资源包文件名不合法") {
      EXPECT_EQ(msg, c.message_prefix);
    }
    auto st = stages();
    // Even a missing file name is reported after the download, since the name is examined in the
    // install stage.
    EXPECT_EQ(st, (std::vector<std::string>{"prepare", "download", "install"})) << c.id;
    expect_user_setup_kept();
  }
}

// Failures once the cursor key is open: the defaults are restored and the record cleared.
TEST_F(ApplyTest, FailuresInTheRegistryRollBackToTheDefaults) {
  serve("r1", pack_for("s.pack.zip"), {{"fileName", "s.pack.zip"}});
  // The scheme name is written, then the first cursor value fails.
  user_setup();
  // Lets one SetValue pass and fails the next. It must come after user_setup(), whose own
  // set_reg() would otherwise use up the pass. The failure is then spent, so the writes of the
  // rollback succeed.
  platform::file_registry().inject_failure(platform::FileRegistry::Op::SetValue,
                                           std::make_error_code(std::errc::permission_denied), 1,
                                           1);
  auto out = apply("r1");
  ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(out.value()["kind"], "io");
  expect_rolled_back();
  EXPECT_EQ(reloads(), 1u);  // the restore's own reload

  // Both reload calls refused: the Windows text, and the defaults back.
  user_setup();
  platform::fake_system_params().clear();
  platform::fake_system_params().inject_failure(std::make_error_code(std::errc::io_error), 2);
  out = apply("r1");
  ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(out.value()["kind"], "cursor");
  const std::string msg = out.value()["message"];
  EXPECT_TRUE(msg.starts_with("系统没有接受光标刷新请求（")) << msg;
  expect_rolled_back();
  // Events are not cleared between the two applies, so both sequences appear, and neither reaches
  // "done".
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepare", "download", "install", "prepare",
                                                "download", "install"}));
}

TEST_F(ApplyTest, ChunkedReplyStartsWithZeroZeroAndHasNoForcedFinalPair) {
  // With 20000 filler bytes sent 2000 at a time every 40 ms, the transfer takes about 400 ms, long
  // enough for several pairs to pass the throttle.
  const std::string pack = pack_for("c.pack.zip", kConfig, 20000);
  serve("c1", pack, {{"fileName", "c.pack.zip"}});
  fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                   {"mode", "drip"},
                   {"drip_bytes", 2000},
                   {"drip_interval_ms", 40},
                   {"headers", {{"Transfer-Encoding", "chunked"}}},
                   {"count", 1}});
  const auto t0 = std::chrono::steady_clock::now();
  auto out = apply("c1");
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_EQ(out.answer.kind, Answer::Kind::Json) << out.answer.text;
  // Without a declared length the total is reported as 0 in each pair, so the received count can
  // only be checked to grow. A run of 450 ms may show at most 2 + 4 = 6 pairs.
  std::vector<std::string> pairs;
  for (auto& e : events())
    if (e.starts_with("d:")) pairs.push_back(e.substr(2));
  ASSERT_GE(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], "[0,0]");
  std::uint64_t prev = 0;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    auto p = json::parse(pairs[i]);
    EXPECT_EQ(p[1], 0);
    EXPECT_GT(p[0].get<std::uint64_t>(), prev);
    prev = p[0];
  }
  // At most one pair per 100 ms after the first, and the last one is not forced.
  EXPECT_LE(pairs.size(), 2u + static_cast<std::size_t>(ms / 100));
}

// A body of no bytes: one "download", one pair [0, 0], then "install" and the zip reader's
// refusal, before any install folder exists; declared empty or sent chunked alike.
TEST_F(ApplyTest, AnEmptyBodyReportsTheFirstPairOnly) {
  serve("e1", "", {{"fileName", "e.pack.zip"}});
  // A declared length of 0 and an unknown length both give a total of 0, so the two rounds produce
  // the same events. The fault is added for the second round only and serves one request.
  for (bool chunked : {false, true}) {
    if (chunked)
      fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                       {"mode", "drip"},
                       {"drip_bytes", 1000},
                       {"drip_interval_ms", 1},
                       {"headers", {{"Transfer-Encoding", "chunked"}}},
                       {"count", 1}});
    {
      std::lock_guard lock(shell.mu);
      shell.events.clear();
    }
    auto out = apply("e1");
    ASSERT_EQ(out.answer.kind, Answer::Kind::Failure) << chunked;
    EXPECT_EQ(out.value()["kind"], "cursor");
    EXPECT_TRUE(out.value()["message"].get<std::string>().starts_with("zip: ")) << out.answer.text;
    EXPECT_TRUE(install_folders().empty()) << chunked;
    EXPECT_EQ(events(),
              (std::vector<std::string>{"p:prepare", "p:download", "d:[0,0]", "p:install"}))
        << chunked;
  }
}

TEST_F(ApplyTest, DispositionAndVersionFormsEndToEnd) {
  struct Case {
    json meta;
    json version;  // expected record version
  };
  const Case cases[] = {
      {{{"disposition", "attachment; filename=v.pack.zip"}, {"version", "+7"}}, 7},
      {{{"disposition", "attachment; filename=\"v%2Epack.zip\""}, {"version", "7a"}}, nullptr},
      {{{"disposition", "attachment; filename=  \"v.pack.zip\"  "}, {"version", "4294967296"}},
       nullptr},
      {{{"fileName", "v.pack.zip"}, {"version", "4294967295"}}, 4294967295u},
  };
  // One pack serves all cases because every header form decodes to the same file name, and so to
  // the same password.
  const std::string pack = pack_for("v.pack.zip");
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "v" + std::to_string(n++);
    serve(id, pack, c.meta);
    auto out = apply(id);
    ASSERT_EQ(out.answer.kind, Answer::Kind::Json) << c.meta.dump() << out.answer.text;
    // A version that cannot be read leaves null in the record and does not fail the apply.
    // 4294967295 is the largest value that fits in 32 bits; one more gives null.
    EXPECT_EQ(out.value()["applied"]["version"], c.version) << c.meta.dump();
  }
}

TEST_F(ApplyTest, HeadDeadlineStallAndTotalTimeOut) {
  serve("t1", pack_for("t.pack.zip", kConfig, 20000), {{"fileName", "t.pack.zip"}});
  user_setup();
  // The three limits are separate, and each part below exceeds one while staying within the
  // others. First, a head delayed by 1200 ms passes the 300 ms head deadline but not the 3000 ms
  // total.
  ql::ClientSettings s;
  s.pack_head_deadline = std::chrono::milliseconds(300);
  s.pack_chunk_gap = std::chrono::milliseconds(300);
  s.pack_total = std::chrono::milliseconds(3000);
  ql::set_client_settings(s);

  // The head comes after the deadline, well within the total.
  fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                   {"mode", "delay"},
                   {"delay_ms", 1200},
                   {"count", 1}});
  auto out = apply("t1");
  EXPECT_EQ(out.value(),
            json::parse(R"({"code":null,"kind":"network","message":"no response","status":null})"));
  EXPECT_EQ(stages(), std::vector<std::string>{"prepare"});

  // Part of the body, then nothing.
  fake->clear_faults();
  fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                   {"mode", "stall_body"},
                   {"after_bytes", 1000},
                   {"hold_ms", 5000},
                   {"count", 1}});
  out = apply("t1");
  // The 5000 ms hold after 1000 bytes passes the 300 ms chunk gap, which has its own message,
  // different from the one for a late head.
  EXPECT_EQ(out.value()["message"], "download stalled");
  EXPECT_EQ(out.value()["kind"], "network");

  // Chunks within the gap, but the whole exchange passes the total.
  fake->clear_faults();
  // At 500 bytes every 100 ms, more than 20000 bytes need about 4 seconds. Each gap stays under
  // 300 ms, so only the 800 ms total can end the transfer.
  s.pack_total = std::chrono::milliseconds(800);
  ql::set_client_settings(s);
  fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                   {"mode", "drip"},
                   {"drip_bytes", 500},
                   {"drip_interval_ms", 100},
                   {"count", 1}});
  out = apply("t1");
  EXPECT_EQ(out.value()["kind"], "network");
  EXPECT_NE(out.value()["message"], "download stalled");
  EXPECT_NE(out.value()["message"], "no response");
  fake->clear_faults();
  expect_user_setup_kept();
}

TEST_F(ApplyTest, PackOverTheSizeCapIsRefusedBeforeInstall) {
  const std::string pack = pack_for("big.pack.zip", kConfig, 1300000);
  serve("big", pack, {{"fileName", "big.pack.zip"}});
  user_setup();
  ql::ClientSettings s;
  // The cap is 1048576 bytes, which the message shows as 1 MB, and the filler alone is 1300000. In
  // the chunked round no length is declared, so the size shows only while reading: sixteen chunks
  // of 65536 reach the cap exactly and the next one passes it.
  s.max_pack_bytes = 1u << 20;
  ql::set_client_settings(s);
  // Declared length over the cap, and a chunked body that grows past it.
  for (bool chunked : {false, true}) {
    if (chunked)
      fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                       {"mode", "drip"},
                       {"drip_bytes", 65536},
                       {"drip_interval_ms", 1},
                       {"headers", {{"Transfer-Encoding", "chunked"}}},
                       {"count", 1}});
    auto out = apply("big");
    ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
    EXPECT_EQ(out.value()["kind"], "cursor");
    EXPECT_EQ(out.value()["message"], "资源包太大（超过 1 MB）") << chunked;
  }
  expect_user_setup_kept();
  EXPECT_TRUE(install_folders().empty());
}

TEST_F(ApplyTest, TwoAppliesInARowEachEmitTheirWholeSequence) {
  serve("s1", pack_for("s.pack.zip"), {{"fileName", "s.pack.zip"}});
  fake->add_fault({{"path", "/cursors/enableDownloadCursor"},
                   {"mode", "delay"},
                   {"delay_ms", 300},
                   {"count", 1}});
  // The first reply is held back for 300 ms while the second apply starts after about 50 ms, so
  // the two overlap. If they were not run one after the other, the second "prepare" would appear
  // before the first "download".
  auto first = std::async(std::launch::async, [&] { return apply("s1"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto second = apply("s1");
  ASSERT_EQ(first.get().answer.kind, Answer::Kind::Json);
  ASSERT_EQ(second.answer.kind, Answer::Kind::Json);
  const std::vector<std::string> one = {"prepare", "download", "install", "done"};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(stages(), both);
  EXPECT_EQ(install_folders().size(), 1u);
}

// The other cursor commands through the router: a failed restore keeps the record, a
// successful one clears it; the size answer reads back what the system stored.
TEST_F(ApplyTest, RestoreAndScaleCommands) {
  user_setup();
  // Injected after user_setup(), which opens the key itself. The failure applies once, so the
  // second restore below goes through without further preparation.
  platform::file_registry().inject_failure(platform::FileRegistry::Op::CreateKey,
                                           std::make_error_code(std::errc::permission_denied));
  auto failed = call("cursor_restore", json::object());
  ASSERT_EQ(failed.answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(failed.value()["kind"], "io");
  auto status = call("cursor_status", json::object());
  ASSERT_EQ(status.answer.kind, Answer::Kind::Json);
  EXPECT_EQ(status.value()["applied"]["id"], "old");
  EXPECT_EQ(json::parse(read_text(data / "state.json"))["applied"]["id"], "old");

  auto restored = call("cursor_restore", json::object());
  ASSERT_EQ(restored.answer.kind, Answer::Kind::Json) << restored.answer.text;
  EXPECT_EQ(restored.answer.text, R"({"applied":null,"scale":1.0})");
  EXPECT_TRUE(json::parse(read_text(data / "state.json"))["applied"].is_null());
  EXPECT_EQ(reg_value("Control Panel\\Cursors", "")->data, wide_nul_bytes("@main.cpl,-1020"));

  struct Case {
    json scale;
    std::uint32_t pixels, index;
    const char* answer;
  };
  // Sizes go in steps of 16 pixels from 32 to 256, and the index counts them from 1. A scale of
  // 1.25 asks for 40 pixels, halfway between two steps, and becomes 48, index 2, answered as 1.5.
  // Values of 0 and below end at 32, and 100 ends at 256, index 15.
  const Case cases[] = {
      {1.25, 48, 2, R"({"applied":null,"scale":1.5})"},
      {0, 32, 1, R"({"applied":null,"scale":1.0})"},
      {-2, 32, 1, R"({"applied":null,"scale":1.0})"},
      {100, 256, 15, R"({"applied":null,"scale":8.0})"},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that exactly one recorded call belongs to the size just set.
    platform::fake_system_params().clear();
    auto out = call("cursor_set_scale", {{"scale", c.scale}});
    ASSERT_EQ(out.answer.kind, Answer::Kind::Json) << out.answer.text;
    EXPECT_EQ(out.answer.text, c.answer) << c.scale;
    auto calls = platform::fake_system_params().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].param, c.pixels) << c.scale;
    auto size = reg_value("Software\\Microsoft\\Accessibility", "CursorSize");
    ASSERT_TRUE(size);
    // The index is stored as four bytes, lowest first: 15 becomes 0F 00 00 00.
    EXPECT_EQ(size->data, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.index), 0, 0, 0}));
  }
  auto bad = call("cursor_set_scale", {{"scale", "2"}});
  ASSERT_EQ(bad.answer.kind, Answer::Kind::Failure);
  EXPECT_TRUE(bad.value().is_string()) << bad.answer.text;

  // The other tests of this program expect the default size.
  auto& reg = platform::file_registry();
  auto k = reg.create_key("Control Panel\\Cursors");
  reg.delete_value(k->first, "CursorBaseSize");
  reg.close_key(k->first);
}

TEST(PackFileName, ContentDispositionForms) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> name;
  };
  // Quotes and surrounding blanks are stripped, even doubled quotes, and percent escapes are
  // decoded. With two filename= parts the first one counts and keeps its semicolon. An empty name
  // is returned as an empty string, unlike a header with no filename= at all. The filename*= form
  // is not recognised, and raw non-ASCII bytes or control characters other than tab reject the
  // whole header.
  const Case cases[] = {
      {"attachment; filename=\"skin.pack.zip\"", "skin.pack.zip"},
      {"attachment; filename=skin.pack.zip", "skin.pack.zip"},
      {"attachment; filename=%E5%A4%9C.pack.zip", "夜.pack.zip"},
      {"attachment; filename=a.b.zip; filename=c.d.zip", "a.b.zip;"},
      {"attachment;\tfilename=\t\"\"x.y.zip\"\" ", "x.y.zip"},
      {"attachment; filename=", ""},
      {"attachment; filename*=UTF-8''x.y.zip", std::nullopt},
      {"attachment", std::nullopt},
      {"attachment; filename=\"\xe5\xa4\x9c.pack.zip\"", std::nullopt},
      {"attachment; filename=a\x01.b.zip", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pack_file_name(c.value), c.name) << c.value.value_or("(none)");
}

TEST(PackFileName, PasswordInputAndVersionHeader) {
  // The name needs at least three pieces between dots, and the last two are joined again. Pieces
  // may be empty: "a..zip" splits into "a", "" and "zip" and gives ".zip", while "pack.zip" and
  // ".zip" have only two pieces.
  EXPECT_EQ(pack_password_input("skin.pack.zip"), "pack.zip");
  EXPECT_EQ(pack_password_input("a..zip"), ".zip");
  EXPECT_EQ(pack_password_input("x.y.pack.zip"), "pack.zip");
  EXPECT_EQ(pack_password_input("..zip"), ".zip");
  EXPECT_EQ(pack_password_input("pack.zip"), std::nullopt);
  EXPECT_EQ(pack_password_input(""), std::nullopt);
  EXPECT_EQ(pack_password_input(".zip"), std::nullopt);

  // Decimal digits with an optional leading plus, up to the 32-bit limit. Leading zeros are fine,
  // while a minus sign, blanks, trailing characters or a lone plus give no version.
  const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> versions[] = {
      {"+7", 7u},
      {"7", 7u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"7a", std::nullopt},
      {"-7", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 7", std::nullopt},
      {"7\x80", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [v, want] : versions) EXPECT_EQ(pack_version(v), want) << v.value_or("(none)");

  // Slashes, backslashes, dots, spaces and non-ASCII characters are dropped rather than replaced,
  // so the id stays a single folder name. Letters, digits, hyphen and underscore remain.
  EXPECT_EQ(install_folder_id("a/b c_1"), "abc_1");
  EXPECT_EQ(install_folder_id("..\\夜-x"), "-x");
}

TEST(DownloadProgress, FirstCallAlwaysThenAtMostOnePer100msAndTheFinalPair) {
  testing::FakeShell shell;
  DownloadProgress p(shell);
  const auto t0 = std::chrono::steady_clock::now();
  p.report(0, 1000);
  // Reports arrive far faster than one per 100 ms, so nearly all are dropped. The first call also
  // sends the "download" stage, once, and the report where received equals the total passes the
  // throttle. A run of 30 ms may therefore show only 2 pairs, [0,1000] and [1000,1000].
  for (std::uint64_t r = 1; r < 1000; ++r) p.report(r, 1000);
  p.report(1000, 1000);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  auto pairs = shell.events_named("cursor:download");
  auto stages = shell.events_named("cursor:progress");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].payload, "\"download\"");
  ASSERT_GE(pairs.size(), 2u);
  EXPECT_EQ(pairs.front().payload, "[0,1000]");
  EXPECT_EQ(pairs.back().payload, "[1000,1000]");
  EXPECT_LE(pairs.size(), 2u + static_cast<std::size_t>(ms / 100));
}

}  // namespace
}  // namespace app
