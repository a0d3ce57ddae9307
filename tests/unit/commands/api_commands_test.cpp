/*
 * Drives the session, API request, upload and WeChat login commands through the router, the way
 * the shell would call them. The fixture puts an AppState over a temporary folder and a fake
 * client, and a command goes in as a CommandCall and comes back as an Answer whose text is JSON.
 * Tests script or clear the fake first, run the command, then read the fake's log to see what was
 * sent. A Failure holds a plain JSON string when the arguments do not fit, and an object with
 * code, kind, message and status when the command body refuses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_state.h"
#include "app/router.h"
#include "libs/ql-core/tests/support/client_test_support.h"
#include "ql/session.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/ql-cmd-XXXXXX";
    dir = ::mkdtemp(tmpl);
    state = std::make_shared<app::AppState>();
    state->data_dir = dir;
    state->api = f.api;
    state->session = ql::SessionStore::load(dir, std::nullopt);
    router.set_state(state);
    app::register_commands(router, app::Area::Api);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Turns the router's callback into a plain return value. The callback holds a reference to the
  // local promise, so this function must not return before the answer is in. A second answer to
  // the same call would make set_value throw.
  app::Answer run(app::CommandCall c) {
    std::promise<app::Answer> p;
    auto fut = p.get_future();
    c.window = "main";
    EXPECT_TRUE(router.invoke(std::move(c), [&](app::Answer a) { p.set_value(std::move(a)); }));
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return fut.get();
  }
  app::Answer call(const std::string& name, json args = json::object()) {
    app::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    return run(std::move(c));
  }
  // Sends bytes and headers with raw set, where call() sends JSON arguments. api_upload accepts
  // only the raw form.
  app::Answer upload(std::vector<std::uint8_t> bytes, std::map<std::string, std::string> headers) {
    app::CommandCall c;
    c.name = "api_upload";
    c.raw = true;
    c.bytes = std::move(bytes);
    c.headers = std::move(headers);
    return run(std::move(c));
  }

  ql::testing::FakeClient f;
  fs::path dir;
  std::shared_ptr<app::AppState> state;
  // Declared before router because members are built in declaration order and the router takes
  // this object in its initializer.
  app::testing::FakeShell shell;
  app::Router router{shell};
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On a wrong kind the
// text is still parsed, and the failure message shows it.
json ok_json(const app::Answer& a) {
  EXPECT_EQ(a.kind, app::Answer::Kind::Json) << a.text;
  return json::parse(a.text);
}

TEST_F(Commands, SessionCommandsRoundTrip) {
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":false,"migrated":false})");
  auto bad = call("session_set", {{"token", 5}});
  EXPECT_EQ(bad.kind, app::Answer::Kind::Failure);
  EXPECT_TRUE(json::parse(bad.text).is_string());  // the shell's plain argument text
  EXPECT_EQ(call("session_set", json::object()).kind, app::Answer::Kind::Failure);
  EXPECT_EQ(call("session_set", {{"token", ""}}).text, "null");
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":true,"migrated":false})");
  EXPECT_EQ(call("session_clear").text, "null");
  // The file is read directly to show that clearing writes a null token to disk instead of
  // deleting session.json.
  std::ifstream in(dir / "session.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"token":null})");
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":false,"migrated":false})");
}

TEST_F(Commands, MigratedIsReportedOnceAndOnlyWithAToken) {
  fs::create_directories(dir / "appdata" / "Lumetto");
  std::ofstream(dir / "appdata" / "Lumetto" / "token.json") << R"({"token":"LEG"})";
  fs::create_directories(dir / "d2");
  // Loads again with an empty session folder and an older token.json under appdata, so the token
  // comes from there. The first session_get reports the migration and uses the flag up.
  state->session = ql::SessionStore::load(dir / "d2", dir / "appdata");
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":true,"migrated":true})");
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":true,"migrated":false})");

  // Emptying d2 drops the session saved by the first load, so the next load migrates again. This
  // time the token is cleared before anything asks: session_get then answers false without using
  // the flag up, and the flag shows once a new token is set.
  fs::remove_all(dir / "d2");
  fs::create_directories(dir / "d2");
  state->session = ql::SessionStore::load(dir / "d2", dir / "appdata");
  EXPECT_EQ(call("session_clear").text, "null");
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":false,"migrated":false})");
  call("session_set", {{"token", "NEW"}});
  EXPECT_EQ(call("session_get").text, R"({"loggedIn":true,"migrated":true})");
}

TEST_F(Commands, ApiRequestPassesTheStoredTokenAndAnswersEveryStatus) {
  call("session_set", {{"token", "T-1"}});
  // Drops what session_set may have logged, so that log()[0] below is the api_request itself.
  f.fake->clear_log();
  auto a = call("api_request", {{"method", "GET"},
                                {"path", "/user/getUserInfo"},
                                {"query", {{"a", "1"}}},
                                {"body", nullptr},
                                {"sign", nullptr}});
  auto j = ok_json(a);
  EXPECT_EQ(j["status"], 200);
  // Compares raw text because the order of the keys matters here: status has to come before body,
  // which a parsed object would not show.
  EXPECT_TRUE(a.text.starts_with(R"({"status":200,"body":)"));
  EXPECT_EQ(f.fake->log()[0]["auth"], "T-1");

  call("session_clear");
  j = ok_json(call("api_request",
                   {{"method", "GET"}, {"path", "/user/getUserInfo"}, {"query", json::object()}}));
  // A 401 from the server is still a Json answer. Failure is kept for requests that could not be
  // made, such as the path without a leading slash below.
  EXPECT_EQ(j["status"], 401);

  auto e = call("api_request", {{"method", "GET"}, {"path", "x"}, {"query", json::object()}});
  ASSERT_EQ(e.kind, app::Answer::Kind::Failure);
  EXPECT_EQ(e.text, R"({"code":null,"kind":"unknown","message":"bad path x","status":null})");

  // Shapes the argument reader refuses before the body runs.
  for (json args : {json{{"method", "GET"}, {"path", "/x"}, {"query", {{"a", 1}}}},
                    json{{"method", "GET"}, {"path", "/x"}},
                    json{{"method", "GET"},
                         {"path", "/x"},
                         {"query", json::object()},
                         {"sign", json::array()}}}) {
    auto r = call("api_request", args);
    ASSERT_EQ(r.kind, app::Answer::Kind::Failure);
    EXPECT_TRUE(json::parse(r.text).is_string()) << r.text;
  }
}

std::vector<std::uint8_t> bytes_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The cast keeps the low eight bits, so the pattern wraps: index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
  return v;
}

TEST_F(Commands, ApiUploadReadsItsHeaders) {
  call("session_set", {{"token", "T-2"}});
  // Headers of one upload and the multipart parts expected from them. The field my-field falls
  // back to "file" while avatar_1 is kept, a missing or empty x-mime becomes
  // application/octet-stream, and x-fields may be percent-encoded or plain JSON. A number as a
  // field value yields no text parts, raw non-ASCII bytes in the name yield an empty file name,
  // and X-Path in capitals still counts.
  struct Case {
    std::map<std::string, std::string> headers;
    std::string field, filename_raw, mime;
    std::vector<std::pair<std::string, std::string>> texts;
  } cases[] = {
      {{{"x-path", "/upload/create"},
        {"x-file-field", "my-field"},
        {"x-file-name", "a.png"},
        {"x-mime", "image/png"},
        {"x-fields", "%7B%22idea%22%3A%22cat%22%2C%22style%22%3A%22%22%7D"}},
       "file",
       "\"a.png\"",
       "image/png",
       {{"idea", "cat"}, {"style", ""}}},
      {{{"x-path", "/upload/create"},
        {"x-file-field", "avatar_1"},
        {"x-file-name", "%E4%BD%A0.png"},
        {"x-fields", R"({"n":1})"}},
       "avatar_1",
       "\"你.png\"",
       "application/octet-stream",
       {}},
      {{{"X-Path", "/upload/create"},
        {"x-file-field", ""},
        {"x-file-name", "b\xC3\xA9.png"},
        {"x-mime", ""},
        {"x-fields", R"( {"a":"b"} )"}},
       "file",
       "\"\"",
       "application/octet-stream",
       {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    f.fake->reset();
    auto a = upload(bytes_of(1000), c.headers);
    ASSERT_EQ(a.kind, app::Answer::Kind::Json) << a.text;
    auto ups = f.fake->uploads();
    ASSERT_EQ(ups.size(), 1u) << a.text;
    const auto& parts = ups[0]["parts"];
    // Text parts come first in the order of x-fields, and the file part is last, which is why its
    // index equals the number of texts.
    ASSERT_EQ(parts.size(), c.texts.size() + 1);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(parts[i]["name"], c.texts[i].first);
      EXPECT_EQ(parts[i]["text"], c.texts[i].second);
    }
    const auto& file = parts[c.texts.size()];
    EXPECT_EQ(file["name"], c.field);
    EXPECT_EQ(file["filename_raw"], c.filename_raw);
    EXPECT_EQ(file["content_type"], c.mime);
    EXPECT_EQ(file["size"], 1000);
    EXPECT_EQ(f.fake->log("/upload/create")[0]["auth"], "T-2");
  }

  f.fake->clear_log();
  auto bad_mime = upload(bytes_of(10), {{"x-path", "/upload/create"}, {"x-mime", "png"}});
  ASSERT_EQ(bad_mime.kind, app::Answer::Kind::Failure);
  EXPECT_EQ(json::parse(bad_mime.text)["kind"], "network");
  auto no_path = upload(bytes_of(10), {});
  EXPECT_EQ(json::parse(no_path.text)["message"], "bad path ");
  // Both uploads above were refused before sending: the malformed type as a network error, the
  // missing path as "bad path" with nothing after it.
  EXPECT_EQ(f.fake->log().size(), 0u);

  auto not_raw = call("api_upload", {{"x-path", "/upload/create"}});
  ASSERT_EQ(not_raw.kind, app::Answer::Kind::Failure);
  EXPECT_EQ(not_raw.text,
            R"({"code":null,"kind":"unknown","message":"expected file bytes","status":null})");
}

TEST_F(Commands, WeChatPollArguments) {
  // Two scripted replies, used in order: errcode 404 becomes "scanned" and 403 becomes "canceled".
  // The second call also shows that the number 404 in last travels as query text.
  f.fake->script_poll(json::array({{{"errcode", 404}}, {{"errcode", 403}}}));
  EXPECT_EQ(call("wechat_qr_poll", {{"uuid", "abcdefgh"}, {"last", nullptr}}).text,
            R"({"status":"scanned"})");
  EXPECT_EQ(call("wechat_qr_poll", {{"uuid", "abcdefgh"}, {"last", 404}}).text,
            R"({"status":"canceled"})");
  EXPECT_EQ(f.fake->log("/connect/l/qrconnect").back()["query"]["last"], "404");
  // These are stopped by the argument reader: a uuid that is not text, a last given as text, and
  // numbers outside its range, 70000 and -1. The uuid a=b further down has the right type, so the
  // command itself refuses it and the answer is an object.
  for (json args : {json{{"uuid", 5}}, json{{"uuid", "a"}, {"last", "404"}},
                    json{{"uuid", "a"}, {"last", 70000}}, json{{"uuid", "a"}, {"last", -1}}}) {
    auto r = call("wechat_qr_poll", args);
    ASSERT_EQ(r.kind, app::Answer::Kind::Failure);
    EXPECT_TRUE(json::parse(r.text).is_string()) << r.text;
  }
  auto bad = call("wechat_qr_poll", {{"uuid", "a=b"}});
  EXPECT_EQ(bad.text, R"({"code":null,"kind":"unknown","message":"bad uuid","status":null})");
  auto start = ok_json(call("wechat_qr_start"));
  EXPECT_TRUE(start["imageUrl"].get<std::string>().ends_with(start["uuid"].get<std::string>()));
}

}  // namespace
