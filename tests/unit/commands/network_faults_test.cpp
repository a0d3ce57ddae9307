// Every network client of the program against every fault the fake platform can play: each
// call ends within its time limits with the answer its client promises, never a hang and never
// a failure reported as success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/router.h"
#include "commands/cursor_pack.h"
#include "ql/client_settings.h"
#include "ql/http_client.h"
#include "ql/session.h"
#include "shell/command_table.h"
#include "skin/png.h"
#include "tests/support/command_suite.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::FakePlatform;
using nlohmann::json;
using namespace std::chrono_literals;

// Creates the directory once, on the first call, and points XDG_STATE_HOME at it for the rest of
// the process. Later calls just return the same path.
const fs::path& state_home() {
  static const fs::path dir = [] {
    auto d = testing::make_temp_dir("lumetto-faults-state-");
    ::setenv("XDG_STATE_HOME", d.c_str(), 1);
    ::unsetenv("SystemRoot");
    return d;
  }();
  return dir;
}

// What one call answered, reduced to what the table compares.
std::string outcome(const Answer& a, const std::string& client) {
  // A failure is either an object with kind and message or some other text. Parsing runs without
  // exceptions, so malformed text gives a discarded value, fails is_object and ends as "error
  // text".
  if (a.kind == Answer::Kind::Failure) {
    auto v = json::parse(a.text, nullptr, false);
    if (v.is_object())
      return "error " + v.value("kind", std::string("?")) + ": " +
             (v["message"].is_string() ? v["message"].get<std::string>() : std::string());
    return "error text";
  }
  auto v = json::parse(a.text, nullptr, false);
  // The suffix records that the answer had a body member holding null, which is what the table
  // expects for a 503 whose body, "busy", is not JSON.
  if (client == "api_request" || client == "api_upload")
    return "status " + std::to_string(v.value("status", 0)) +
           (v.contains("body") && v["body"].is_null() ? " body null" : "");
  // A try-on image that fails is left out without an error, so an empty array is the sign of a
  // fault here.
  if (client == "tryon_load") return v.is_array() && v.empty() ? "dropped" : "frames";
  if (client == "wechat_qr_poll") return "poll " + v.value("status", std::string("?"));
  // For the remaining clients, cursor_apply and wechat_qr_start, any answer other than a failure
  // counts as success.
  return "ok";
}

class NetworkFaultsTest : public testing::CommandSuite<NetworkFaultsTest> {
 public:
  static void fill_data(const fs::path& data) {
    // Called first, so the state directory is in the environment before the rest of the data is
    // prepared.
    state_home();
    fs::create_directories(data / "img");
    fs::create_directories(data / "packs");
    skin::Frame f{std::vector<std::uint8_t>(32 * 32 * 4, 200), 32, 32};
    auto png = *skin::encode_png(f);
    std::ofstream(data / "img" / "arrow.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    write_pack(data);
  }

 protected:
  // One pack for the id "p1", zipped with the password its file name gives.
  static void write_pack(const fs::path& data) {
    auto src = data / "pack-src";
    fs::create_directories(src);
    std::ofstream(src / "arrow.ani", std::ios::binary) << "RIFF-arrow";
    std::ofstream(src / "quillon-config.json")
        << R"({"name":"n","configData":[{"objKey":"Arrow","fileName":"arrow.ani"}]})";
    // Must equal the password cursor_apply arrives at for this pack; otherwise the "ok" rows of
    // the table would fail at unpacking.
    const auto pw = *derive_pack_password("pack.zip");
    // Changing into the source directory first gives the archive bare entry names, which is how
    // the pack's configuration refers to arrow.ani. This needs a zip program on the machine that
    // runs the tests.
    const std::string cmd = "cd '" + src.string() + "' && zip -q -X -P '" + pw + "' '" +
                            (data / "packs" / "p1.zip").string() +
                            "' arrow.ani quillon-config.json";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(data / "packs" / "p1.json") << R"({"file":"p1.zip","fileName":"p1.pack.zip"})";
  }

  void SetUp() override {
    // Both WeChat addresses lead to the fake platform, so the QR calls meet the same faults as the
    // others.
    ql::WeChatEndpoints ep{fake->origin(), fake->origin()};
    ql::set_wechat_endpoints(ep);
    // Short limits, so that every stall ends in a second or two.
    ql::ClientSettings s;
    // The limits below stay at or under 3 seconds, while a held fault lasts 20 seconds and a call
    // may take 10. A client that ignores its limit is therefore caught, and one that obeys has
    // time to spare on a slow machine.
    s.request_timeout = 1500ms;
    s.upload_timeout = 3000ms;
    s.watchdog_every = 100ms;
    s.stall_limit = 800ms;
    s.answer_base = 1000ms;
    s.answer_per_8k = 1ms;
    s.qr_page_timeout = 1500ms;
    s.qr_poll_timeout = 1500ms;
    // The order of these three decides the message: a missing head runs out after 1000 ms as "no
    // response", and a body that stops after 10 bytes hits the 800 ms gap as "download stalled"
    // before the total of 3000 ms.
    s.pack_head_deadline = 1000ms;
    s.pack_chunk_gap = 800ms;
    s.pack_total = 3000ms;
    s.image_fetch_timeout = 1500ms;
    start(std::nullopt);
    // Applied after start(), so the short limits are the last ones set before the test body runs.
    ql::set_client_settings(s);
  }
  void TearDown() override {
    // The endpoints are global to the process; default values keep later suites from calling this
    // fake.
    ql::set_wechat_endpoints({});
    fake->clear_faults();
    finish();
  }

  // With raw set, args are ignored: the request is a 3000-byte body, and the headers carry the
  // target path, form field, file name and type.
  Answer call(const std::string& name, json args, bool raw = false) {
    CommandCall c;
    c.name = name;
    c.window = "main";
    if (raw) {
      c.raw = true;
      c.bytes.assign(3000, 'x');
      c.headers = {{"x-path", "/user/updateUserAvatar"},
                   {"x-file-field", "file"},
                   {"x-file-name", "a.png"},
                   {"x-mime", "image/png"}};
    } else {
      c.args = std::move(args);
    }
    return invoke(std::move(c));
  }

  struct Client {
    std::string name;
    std::string path;  // what the fault matches
    std::function<Answer()> run;
  };
  // Try-on renders are cached by address: every case asks for an address of its own.
  int image_case = 0;
  // Built afresh for each fault, so the address counter lives in the fixture: kept inside the list
  // it would start again at 1, and a cached render could hide the fault. The lambdas capture this
  // and must not outlive the fixture.
  std::vector<Client> clients() {
    return {
        {"api_request", "/user/getUserInfo",
         [this] {
           return call("api_request", {{"method", "GET"},
                                       {"path", "/user/getUserInfo"},
                                       {"query", json::object()},
                                       {"body", nullptr},
                                       {"sign", nullptr}});
         }},
        {"api_upload", "/user/updateUserAvatar", [this] { return call("api_upload", {}, true); }},
        {"cursor_apply", "/cursors/enableDownloadCursor",
         [this] {
           return call("cursor_apply", {{"id", "p1"}, {"name", "n"}, {"cover", nullptr}});
         }},
        {"tryon_load", "/img/arrow.png",
         [this] {
           return call("tryon_load",
                       {{"items", json::array({{{"key", "a"},
                                                {"url", fake->origin() + "/img/arrow.png?case=" +
                                                            std::to_string(++image_case)},
                                                {"rule", "topleft"}}})},
                        {"px", 32}});
         }},
        {"wechat_qr_start", "/connect/qrconnect", [this] { return call("wechat_qr_start", {}); }},
        {"wechat_qr_poll", "/connect/l/qrconnect",
         [this] {
           // A poll that hears nothing within its limit is still waiting, so no_answer and
           // stall_request expect "poll waiting". A body that breaks off or stalls is a network
           // error, and a 503 reads as expired.
           return call("wechat_qr_poll", {{"uuid", "abcdefgh1234"}, {"last", nullptr}});
         }},
    };
  }
};

TEST_F(NetworkFaultsTest, EveryClientAgainstEveryFault) {
  struct Fault {
    std::string name;
    json fault;  // without path; null: a clock setting instead
    json clock;
  };
  // The position in this list selects the column in the table below. The declared 4000000000 bytes
  // exceed 256 MB (268435456), so cursor_apply refuses on size, while the others report or absorb
  // a body that never came.
  const std::vector<Fault> faults = {
      {"none", nullptr, nullptr},
      {"5xx", {{"mode", "status"}, {"status", 503}, {"body", "busy"}}, nullptr},
      {"drop", {{"mode", "drop"}}, nullptr},
      {"drop_body", {{"mode", "drop_body"}, {"after_bytes", 10}}, nullptr},
      {"declare_length",
       {{"mode", "drop_body"}, {"after_bytes", 0}, {"declare_length", 4000000000ull}},
       nullptr},
      {"stall_body", {{"mode", "stall_body"}, {"after_bytes", 10}, {"hold_ms", 20000}}, nullptr},
      {"no_answer", {{"mode", "no_answer"}, {"hold_ms", 20000}}, nullptr},
      {"stall_request", {{"mode", "stall_request"}, {"hold_ms", 20000}}, nullptr},
      {"no Date", nullptr, {{"date", "omit"}}},
      {"garbled Date", nullptr, {{"date_raw", "yesterday, around noon"}}},
  };
  // What each client answers, fault by fault in the order above. "error K: M" compares the
  // kind and the message; "error K" the kind alone.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"api_request",
       {"status 200", "status 503 body null", "error network", "error network", "error network",
        "error network", "error network", "error network", "status 200", "status 200"}},
      {"api_upload",
       {"status 200", "status 503 body null", "error network", "error network", "error network",
        "error network", "error network: no response", "error network: no response", "status 200",
        "status 200"}},
      {"cursor_apply",
       {"ok", "error api", "error network", "error network",
        "error cursor: 资源包太大（超过 256 MB）", "error network: download stalled",
        "error network: no response", "error network: no response", "ok", "ok"}},
      {"tryon_load",
       {"frames", "dropped", "dropped", "dropped", "dropped", "dropped", "dropped", "dropped",
        "frames", "frames"}},
      {"wechat_qr_start",
       {"ok", "error unknown: 微信扫码页里没有找到二维码", "error network", "error network",
        "error network", "error network", "error network", "error network", "ok", "ok"}},
      {"wechat_qr_poll",
       {"poll waiting", "poll expired", "error network", "error network", "error network",
        "error network", "poll waiting", "poll waiting", "poll waiting", "poll waiting"}},
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const auto& f = faults[i];
    for (const auto& c : clients()) {
      // Clears what the previous client left behind; a fault with count -1 would otherwise stay in
      // force.
      fake->reset();
      if (!f.fault.is_null()) {
        json fault = f.fault;
        fault["path"] = c.path;
        // Not limited to one request, so a client that tries again meets the same fault rather
        // than a good answer.
        fault["count"] = -1;
        fake->add_fault(fault);
      }
      if (!f.clock.is_null()) fake->admin("POST", "clock", f.clock);
      // Taken after the fault is set up, so talking to the fake platform is not counted as the
      // client's time.
      const auto t0 = std::chrono::steady_clock::now();
      const Answer a = c.run();
      const auto took = std::chrono::steady_clock::now() - t0;
      const std::string got = outcome(a, c.name);
      // at() throws on a missing entry: a new fault needs one more answer in each client's list.
      const std::string& want = expected.at(c.name).at(i);
      // The expected text decides how much is compared. For "error network" the answer "error
      // network: no response" is cut to its kind; for "error network: no response" it stays whole.
      // Successful answers are never cut, so an unexpected success shows in full.
      const std::string compared = want.find(": ") == std::string::npos && got.starts_with("error")
                                       ? got.substr(0, got.find(": "))
                                       : got;
      EXPECT_EQ(compared, want) << c.name << " under " << f.name << ": " << a.text;
      // Every limit here is a few seconds: an answer this late means a call that hung.
      EXPECT_LT(took, 10s) << c.name << " under " << f.name;
    }
  }
}

}  // namespace
}  // namespace app
