// update_check, update_install and update:progress against the fake platform's update host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/router.h"
#include "app/update_commands.h"
#include "app/updater.h"
#include "ql/client_settings.h"
#include "shell/command_table.h"
#include "tests/support/app_fake.h"
#include "tests/support/fake_shell.h"
#include "tests/support/minisign_key.h"
#include "tests/support/router_call.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using nlohmann::json;
using testing::MinisignKey;
namespace fs = std::filesystem;

// Encodes bytes as padded base64, the form in which the fake host takes file contents inside JSON.
// Three bytes become four signs of six bits each: "#!/" is 23 21 2F in hex, which splits into 8,
// 50, 4 and 47 and gives "IyEv".
std::string b64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size and not i < size - 2, because the unsigned subtraction would wrap
  // round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter for bytes above 127: as negative chars they would fill the upper bits of n
    // and push the first index past the end of the table.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  // One byte left over gives two signs and two pads, so "a" becomes "YQ=="; two bytes left over
  // give three signs and one pad.
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

// A small installer: it writes where it was started from into the mark file.
const std::string kInstaller = "#!/bin/sh\nprintf '%s' \"$0\" > \"$LUMETTO_TEST_MARK\"\n";
// One that then stays until the go file appears (10 s at most), so a test can look at its folder
// while it runs.
const std::string kWaitingInstaller =
    kInstaller + "for i in $(seq 600); do [ -e \"$LUMETTO_TEST_GO\" ] && break; sleep 0.05; done\n";

// Runs the update commands against one fake host and two signing keys shared by the suite; the
// shell, router, state and temporary folder are new for each test. The environment names the
// manifest address and the accepted public key, so a signature by key_ passes and one by other_
// does not. A test first offers a version, then calls update_check, which remembers the update,
// and then update_install, which uses it up.
class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new testing::AppFake(testing::start_app_fake({}));
    key_ = new MinisignKey(MinisignKey::make());
    other_ = new MinisignKey(MinisignKey::make());
  }
  static void TearDownTestSuite() {
    // The struct holds plain pointers, so what they point to is deleted before the struct itself.
    delete env_->fake;
    delete env_->client;
    delete env_;
    delete key_;
    delete other_;
  }

  void SetUp() override {
    // The fake lives as long as the suite, so manifests and faults set by the last test have to go
    // first.
    fake().reset();
    ::unsetenv("TMPDIR");  // the last test's folder is gone
    // TMPDIR is pointed here next, so installer folders are created inside tmp, where the tests
    // can look for them.
    tmp = testing::make_temp_dir("lumetto-update-test-");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("LUMETTO_TEST_MARK", (tmp / "mark").c_str(), 1);
    ::setenv("LUMETTO_TEST_GO", (tmp / "go").c_str(), 1);
    ::setenv("QL_UPDATE_ENDPOINT", (fake().origin() + "/update/latest.json").c_str(), 1);
    ::setenv("QL_UPDATE_PUBKEY", key_->public_base64().c_str(), 1);
    state = std::make_shared<AppState>();
    // The running version that each offer is compared with; the expected results in the tables
    // below depend on it.
    state->version = "2.0.0-alpha.22";
    state->api.client = *env_->client;
    router.set_state(state);
    register_commands(router, Area::Update);
  }
  void TearDown() override {
    std::ofstream(tmp / "go").put('1');  // a waiting installer ends now
    // The settings outlive the fixture, so the short limits of the timeout test would otherwise
    // still hold in the tests after it.
    ql::set_client_settings({});
    std::error_code ec;
    // The form with an error code does not throw when an installer's folder disappears during the
    // removal.
    fs::remove_all(tmp, ec);
  }

  static lumetto::testing::FakePlatform& fake() { return *env_->fake; }

  // Serves a manifest offering `version` with the installer `bytes` signed by `signer`.
  void offer(const std::string& version, const std::string& bytes, const MinisignKey& signer,
             json extra = json::object(), const std::string& trusted = "timestamp:1") {
    // The Windows entry has a signature that cannot be valid, so an install that succeeds must
    // have used the Linux one.
    json m = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "{origin}/update/files/setup.sh"}, {"signature", signer.sign(bytes, trusted)}}},
          {"windows-x86_64", {{"url", "{origin}/update/files/setup.exe"}, {"signature", "x"}}}}}};
    // Comes last, so members in extra are added to the manifest or replace those above as a whole.
    m.update(extra);
    fake().admin("POST", "update", {{"manifest", m}, {"files", {{"setup.sh", b64(bytes)}}}});
  }

  Answer call(const std::string& name) {
    CommandCall c;
    c.name = name;
    return testing::invoke_command(router, std::move(c));
  }
  // Works for failures too, since their text is a JSON object with kind and message.
  json value(const Answer& a) { return json::parse(a.text); }

  // Returns the payloads in the order they were sent and checks the target of each on the way.
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& e : shell.events_named("update:progress")) {
      EXPECT_EQ(e.target, "*");
      out.push_back(json::parse(e.payload));
    }
    return out;
  }

  // The installer folders and the mark file both belong in tmp, so an empty folder means that
  // nothing was stored and nothing ran.
  bool tmp_is_empty() { return fs::is_empty(tmp); }
  // Waits for `done` to hold; the bound is only there so that a fault ends the test, and is
  // far above what a loaded machine needs to start and end a shell script.
  static bool eventually(const std::function<bool()>& done) {
    // The steady clock is not moved by changes of the system time. The condition is tested before
    // the deadline, so one that already holds never fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits until every installer folder in the temporary folder is gone.
  bool installer_folders_gone() {
    // The name of tmp itself begins with the same prefix, but the loop looks at its entries and
    // not at tmp.
    return eventually([&] {
      for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().starts_with("lumetto-update-")) return false;
      return true;
    });
  }

  static testing::AppFake* env_;
  static MinisignKey* key_;
  static MinisignKey* other_;
  testing::FakeShell shell;
  Router router{shell};
  std::shared_ptr<AppState> state;
  fs::path tmp;
};
testing::AppFake* UpdateTest::env_ = nullptr;
MinisignKey* UpdateTest::key_ = nullptr;
MinisignKey* UpdateTest::other_ = nullptr;

TEST_F(UpdateTest, OnlyANewerVersionWithAnEntryForThisPlatformIsOffered) {
  // Numbers in a pre-release compare as numbers, so alpha.3 is older than alpha.22 although it
  // sorts after it as text. Build data does not count, which makes 2.0.0-alpha.22+build.7 equal to
  // the running version. 3.0.0 is newer but has no entry for Linux.
  struct Case {
    std::string version;
    bool linux_entry;
    bool offered;
  } cases[] = {
      {"2.0.0-alpha.23", true, true},
      {"2.0.0", true, true},
      {"2.1.0", true, true},
      {"2.0.0-alpha.22", true, false},
      {"2.0.0-alpha.3", true, false},
      {"1.9.9", true, false},
      {"2.0.0-alpha.22+build.7", true, false},
      {"3.0.0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    offer(c.version, kInstaller, *key_);
    if (!c.linux_entry) {
      json entry = {{"url", "https://x/y"}, {"signature", "s"}};
      json m = {{"version", c.version}, {"platforms", {{"windows-x86_64", entry}}}};
      // Replaces the manifest that offer has just set with one that knows only Windows.
      fake().admin("POST", "update", {{"manifest", m}});
    }
    Answer a = call("update_check");
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
    if (c.offered) {
      EXPECT_EQ(value(a)["version"], c.version);
      EXPECT_EQ(value(a)["currentVersion"], "2.0.0-alpha.22");
    } else {
      // Nothing to offer is a normal answer of null, not a failure.
      EXPECT_EQ(a.text, "null");
      // Nothing offered empties the slot.
      Answer i = call("update_install");
      EXPECT_EQ(i.kind, Answer::Kind::Failure);
      // The kind tells the cases apart: an empty slot is "unknown", while failed checks and
      // downloads are "network".
      EXPECT_EQ(value(i)["kind"], "unknown");
      EXPECT_EQ(value(i)["message"], "no pending update");
    }
  }
}

TEST_F(UpdateTest, NotesAndDateFollowTheManifest) {
  // The date is the day as written, not converted to UTC: 01:30 on 1 March at +08:00 is still 29
  // February in UTC, yet 2024-03-01 is expected, and 23:00 on 31 December at -05:00 stays in 2024.
  // Notes made up of white space, here with the wide and the no-break space, become null; other
  // notes keep their outer spaces.
  struct Case {
    json extra;
    std::string want;  // the whole UpdateInfo text
  } cases[] = {
      {{{"notes", "  fixes\n"}, {"pub_date", "2024-03-01T01:30:00+08:00"}},
       R"({"version":"2.1.0","currentVersion":"2.0.0-alpha.22","notes":"  fixes\n","date":"2024-03-01"})"},
      {{{"notes", " \n\t\r\u3000\u00a0"}, {"pub_date", "0812-05-06T23:59:59.5Z"}},
       R"({"version":"2.1.0","currentVersion":"2.0.0-alpha.22","notes":null,"date":"0812-05-06"})"},
      {json::object(),
       R"({"version":"2.1.0","currentVersion":"2.0.0-alpha.22","notes":null,"date":null})"},
      {{{"notes", nullptr}, {"pub_date", "2024-12-31T23:00:00-05:00"}},
       R"({"version":"2.1.0","currentVersion":"2.0.0-alpha.22","notes":null,"date":"2024-12-31"})"},
  };
  for (const auto& c : cases) {
    offer("2.1.0", kInstaller, *key_, c.extra);
    Answer a = call("update_check");
    // Comparing the whole text also fixes the order of the members and the explicit nulls.
    EXPECT_EQ(a.text, c.want);
  }
}

TEST_F(UpdateTest, AFailedCheckKeepsTheUpdateFoundBefore) {
  offer("2.1.0", kInstaller, *key_);
  ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
  // Each case fails at another step: the request, the JSON, the version and the date. The last
  // manifest has no entry for this platform. Were its date not checked, the answer would be null
  // and the slot would be emptied, instead of an error that keeps the earlier update.
  struct Bad {
    json admin;
    std::string message_start;
  } bad[] = {
      {{{"manifest", nullptr}}, "update: the update manifest request failed with status: 404"},
      {{{"manifest_raw", "{not json"}}, "update: the update manifest is not valid JSON"},
      {{{"manifest", {{"version", "two"}, {"platforms", json::object()}}}},
       "update: the version `two` is not a semantic version"},
      {{{"manifest",
         {{"version", "2.2.0"},
          {"pub_date", "2024-02-30T00:00:00Z"},
          {"platforms", json::object()}}}},
       "update: the publication time `2024-02-30T00:00:00Z` is not an RFC 3339 time"},
  };
  for (const auto& b : bad) {
    fake().admin("POST", "update", b.admin);
    Answer a = call("update_check");
    ASSERT_EQ(a.kind, Answer::Kind::Failure);
    EXPECT_EQ(value(a)["kind"], "network");
    EXPECT_TRUE(value(a)["message"].get<std::string>().starts_with(b.message_start))
        << value(a)["message"];
  }
  // The 2.1.0 found first is still there: the install goes for its download.
  fake().add_fault({{"path", "/update/files/setup.sh"}, {"mode", "status"}, {"status", 404}});
  Answer i = call("update_install");
  EXPECT_EQ(value(i)["message"], "update: Download request failed with status: 404");
  // A failed install has used the update up.
  EXPECT_EQ(value(call("update_install"))["message"], "no pending update");
  // The failed download left no folder or partial file behind.
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(UpdateTest, NothingUnverifiedIsWrittenOrStarted) {
  std::string tampered = kInstaller;
  // Replaces the final line break by a space, so the length stays the same and just the signature
  // can show the change.
  tampered.back() = ' ';
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string message;
  } cases[] = {
      {"a tampered byte",
       [&] {
         offer("2.1.0", kInstaller, *key_);
         // Swaps the file alone; the manifest keeps the signature made for the untouched bytes.
         fake().admin("POST", "update", {{"files", {{"setup.sh", b64(tampered)}}}});
       },
       "update: signature check failed: the signature does not match the downloaded file"},
      {"another key", [&] { offer("2.1.0", kInstaller, *other_); },
       "update: signature check failed: the signature was made with another key"},
      {"no signature", [&] { offer("2.1.0", kInstaller, *key_); },
       "update: the update has no signature"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    if (std::string(c.what) == "no signature") {
      // Replaces the signed entry from offer by one with an empty signature, while the file stays
      // available for download.
      json entry = {{"url", "{origin}/update/files/setup.sh"}, {"signature", ""}};
      json m = {{"version", "2.1.0"}, {"platforms", {{"linux-x86_64", entry}}}};
      fake().admin("POST", "update", {{"manifest", m}});
    }
    // The check accepts these offers, as the signature is tested against the downloaded bytes and
    // so not before the install.
    ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
    Answer a = call("update_install");
    ASSERT_EQ(a.kind, Answer::Kind::Failure);
    EXPECT_EQ(value(a)["kind"], "network");
    EXPECT_TRUE(value(a)["message"].get<std::string>().starts_with(c.message))
        << value(a)["message"];
    EXPECT_TRUE(tmp_is_empty()) << "something was written for " << c.what;
    // After a refused installer the program has to carry on, so no exit may have been asked for.
    EXPECT_FALSE(shell.exit_code);
  }
}

TEST_F(UpdateTest, ASignedInstallerIsStartedFromAPrivateFolderAndTheProgramEnds) {
  // Chunked framing: no Content-Length, so every event's total is null.
  std::string big = kWaitingInstaller + "# " + std::string(200000, 'x') + "\n";
  // The padding stands behind a # and is a comment to the shell, so the script still runs. Its
  // 200000 bytes do not fit into one piece of 65536, which makes several progress events possible.
  offer("2.1.0", big, *key_);
  fake().add_fault({{"path", "/update/files/setup.sh"},
                    {"mode", "drip"},
                    {"drip_bytes", 65536},
                    {"drip_interval_ms", 1},
                    {"headers", {{"Transfer-Encoding", "chunked"}}}});
  ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
  Answer a = call("update_install");
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
  // The exit is requested while the installer still waits for the go file: the program does not
  // wait for it to finish.
  EXPECT_EQ(shell.exit_code, 0);

  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  // Starting from 0 with a strict comparison means that each event must report new bytes; an event
  // for nothing or a repeated one fails.
  std::uint64_t last = 0;
  for (auto& e : events) {
    EXPECT_TRUE(e["total"].is_null());
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
    last = e["downloaded"];
  }
  EXPECT_EQ(last, big.size());

  // The installer leaves its mark: the path it was started from.
  const fs::path mark = tmp / "mark";
  // The result is not checked here, because a timeout leaves the path empty and the assertion
  // below reports that with its own message.
  eventually([&] { return fs::exists(mark); });
  std::ifstream f(mark);
  std::string started;
  // The script prints no line break; getline still returns the text up to the end of the file.
  std::getline(f, started);
  ASSERT_FALSE(started.empty()) << "the installer did not run";
  const fs::path folder = fs::path(started).parent_path();
  EXPECT_EQ(folder.parent_path(), tmp);
  EXPECT_EQ(fs::path(started).filename(), "setup.sh");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask removes the file type bits. 0700 gives access to the owner alone, so other users can
  // neither read nor replace the installer.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  // Once the installer has ended, its folder goes.
  std::ofstream(tmp / "go").put('1');
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }));
}

TEST_F(UpdateTest, TheTrustedCommentAndTheAddressMustFitTheOffer) {
  // The signed comment may carry file: and version: fields between tabs. A field that is there
  // must match the offer, and one that is absent is accepted, as the third case shows. A wrong
  // address already fails the check, while a wrong field is found during the install.
  struct Case {
    std::string trusted;
    std::string url;      // of the manifest entry; empty: the fake's setup.sh
    std::string message;  // of the check when it starts so, else of the install; empty: installed
  } cases[] = {
      {"timestamp:1\tfile:setup.sh\tversion:2.1.0", "", ""},
      {"timestamp:1\tfile:setup.sh\thashed", "", ""},
      {"an old release, no fields", "", ""},
      {"timestamp:1\tfile:Lumetto_1.9.0-setup.sh", "",
       "update: signature check failed: the signature names the file `Lumetto_1.9.0-setup.sh`, "
       "not the offered `setup.sh`"},
      {"timestamp:1\tversion:1.9.0", "",
       "update: signature check failed: the signature names the version `1.9.0`, not the offered "
       "2.1.0"},
      {"timestamp:1", "http://127.0.0.1:9/update/files/setup.sh",
       "update: the installer address `http://127.0.0.1:9/update/files/setup.sh` is not an https "
       "address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted + " " + c.url);
    // Takes away the mark of the case before, which would otherwise satisfy the wait below and
    // spoil the test for an empty folder.
    fs::remove(tmp / "mark");
    offer("2.1.0", kInstaller, *key_, json::object(), c.trusted);
    if (!c.url.empty()) {
      // The signature is valid for the installer, so the address is the one thing wrong with this
      // offer.
      json entry = {{"url", c.url}, {"signature", key_->sign(kInstaller, c.trusted)}};
      fake().admin(
          "POST", "update",
          {{"manifest", {{"version", "2.1.0"}, {"platforms", {{"linux-x86_64", entry}}}}}});
      Answer a = call("update_check");
      ASSERT_EQ(a.kind, Answer::Kind::Failure);
      EXPECT_EQ(value(a)["kind"], "network");
      EXPECT_EQ(value(a)["message"], c.message);
      continue;
    }
    ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
    Answer a = call("update_install");
    if (c.message.empty()) {
      EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
      EXPECT_TRUE(eventually([&] { return fs::exists(tmp / "mark"); }));
      // The folder goes only after the script has ended; without this wait a later refused case
      // could still find it and report that something was written.
      EXPECT_TRUE(installer_folders_gone());
    } else {
      ASSERT_EQ(a.kind, Answer::Kind::Failure);
      EXPECT_EQ(value(a)["kind"], "network");
      EXPECT_EQ(value(a)["message"], c.message);
      EXPECT_TRUE(tmp_is_empty()) << "something was written";
    }
  }
}

TEST_F(UpdateTest, AHeldOrDrippingServerIsANetworkErrorInTime) {
  using namespace std::chrono_literals;
  // Each limit has its own failure. During an install, 800 ms without an answer gives "no
  // response", a gap of more than 500 ms gives "download stalled", and 2000 ms in total gives
  // "Operation timed out". The check reports "Operation timed out" for all five faults.
  ql::ClientSettings limits;
  limits.request_timeout = 1000ms;
  limits.update_head_deadline = 800ms;
  limits.update_chunk_gap = 500ms;
  limits.update_total = 2000ms;
  ql::set_client_settings(limits);
  // The two drips differ in which limit they hit: a byte every 1.5 s exceeds the 500 ms gap, while
  // a byte every 100 ms stays below it and runs into the total. The held connections last 20 s,
  // far past the 5 s allowed below, so a call that waits for the server fails the test.
  struct Case {
    const char* what;
    json fault;           // without path
    std::string check;    // the check's message starts so
    std::string install;  // the install's message starts so
  } cases[] = {
      {"a held connection",
       {{"mode", "no_answer"}, {"hold_ms", 20000}},
       "update: Operation timed out",
       "update: no response"},
      {"a request never read",
       {{"mode", "stall_request"}, {"hold_ms", 20000}},
       "update: Operation timed out",
       "update: no response"},
      {"a body that stops",
       {{"mode", "stall_body"}, {"after_bytes", 10}, {"hold_ms", 20000}},
       "update: Operation timed out",
       "update: download stalled"},
      {"one byte every 1.5 s",
       {{"mode", "drip"}, {"drip_bytes", 1}, {"drip_interval_ms", 1500}},
       "update: Operation timed out",
       "update: download stalled"},
      {"one byte every 100 ms",
       {{"mode", "drip"}, {"drip_bytes", 1}, {"drip_interval_ms", 100}},
       "update: Operation timed out",
       "update: Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool install : {false, true}) {
      // The padding keeps the slow drip from finishing: more than 100 bytes at 100 ms each need
      // over 10 s, against a total limit of 2 s.
      offer("2.1.0", kInstaller + "# " + std::string(100, 'x') + "\n", *key_);
      if (install) {
        // Runs before the fault is added, since the install needs an update that was found without
        // trouble.
        ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
      }
      json fault = c.fault;
      fault["path"] = install ? "/update/files/setup.sh" : "/update/latest.json";
      fault["count"] = -1;
      fake().add_fault(fault);
      const auto t0 = std::chrono::steady_clock::now();
      Answer a = call(install ? "update_install" : "update_check");
      const auto took = std::chrono::steady_clock::now() - t0;
      // Must come before the next round, whose own check has to succeed.
      fake().clear_faults();
      ASSERT_EQ(a.kind, Answer::Kind::Failure) << a.text;
      EXPECT_EQ(value(a)["kind"], "network");
      const std::string message = value(a)["message"];
      EXPECT_TRUE(message.starts_with(install ? c.install : c.check)) << message;
      // Each limit above is two seconds at most: later means a call that waited it out.
      EXPECT_LT(took, 5s) << (install ? "install" : "check");
      EXPECT_FALSE(shell.exit_code);
    }
  }
}

TEST_F(UpdateTest, ContentLengthIsTheTotalOfEveryEvent) {
  offer("2.1.0", kInstaller, *key_);
  ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
  ASSERT_EQ(call("update_install").kind, Answer::Kind::Json);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  for (auto& e : events) EXPECT_EQ(e["total"], kInstaller.size());
  // Equal to the total, so the last event reports the finished download.
  EXPECT_EQ(events.back()["downloaded"], kInstaller.size());
}

TEST_F(UpdateTest, TwoInstallsAtOnceTakeTheUpdateOnce) {
  offer("2.1.0", kInstaller, *key_);
  // The download is held, so both installs are surely under way together.
  fake().add_fault(
      {{"path", "/update/files/setup.sh"}, {"mode", "status"}, {"status", 503}, {"delay_ms", 300}});
  // The fault is tied to the path of the installer, so the manifest is still served normally.
  ASSERT_EQ(call("update_check").kind, Answer::Kind::Json);
  // The update is taken out of its slot before the download ends, not after it, so the slower call
  // finds the slot empty while the other is still waiting for the server.
  auto first = std::async(std::launch::async, [&] { return call("update_install"); });
  auto second = std::async(std::launch::async, [&] { return call("update_install"); });
  std::vector<std::string> messages = {value(first.get())["message"],
                                       value(second.get())["message"]};
  // Which thread wins is not fixed. Sorted, "no pending update" comes before the text that begins
  // with "update:", so each message has a known place.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages[0], "no pending update");
  EXPECT_EQ(messages[1], "update: Download request failed with status: 503");
}

TEST(UpdaterRules, VersionsCompareAsSemanticVersions) {
  // The order follows semantic versioning: a shorter list of identifiers comes first, numbers come
  // before words, 2 comes before 11 because numbers are not compared as text, and a pre-release
  // comes before its release. Versions that differ only after the plus are equal.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+a", "1.0.0+b", 0},
      {"10.0.0", "9.99.99", 1},
      {"2.0.0-alpha.22", "2.0.0-alpha.3", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " " << c.b;
    // Swapping the two sides must turn the sign round, and equal versions must stay at 0.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << c.b << " " << c.a;
  }
  // Malformed versions are refused, not ordered: a part is absent, a number has a leading zero,
  // the text after the dash or plus is empty, or a letter stands in front.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0+", ""})
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

TEST(UpdaterRules, InstallerNamesNeverLeaveTheirFolder) {
  // The query is cut off, and the last part of the path becomes the file name.
  EXPECT_EQ(installer_file_name("https://h/a/Lumetto_2.1.0_x64-setup.exe?sig=1"),
            "Lumetto_2.1.0_x64-setup.exe");
  // Names that are empty, begin with a dot, or hold a percent sign or a space are replaced by a
  // fixed one. Decoded, b%2F..%2Fc would read b/../c and lead through other folders.
  for (const char* url : {"https://h/a/..", "https://h/", "https://h", "https://h/a/.hidden",
                          "https://h/a/b%2F..%2Fc", "https://h/a/x y"})
    EXPECT_EQ(installer_file_name(url), "installer") << url;
}

}  // namespace
}  // namespace app
