/*
 * Checks the gate between a web view's request and the app's commands. decide takes the label of
 * the sending window and the request, and either passes the command on as a call or refuses it
 * with a ready HTTP answer; to_http turns a command's own answer into a response. The tests start
 * from an acceptable request made by post and alter one part, so a refusal can be traced to that
 * part. Refusals use 403 for sender, origin or permission, 405 for the method and 400 for a name
 * or payload that cannot be read.
 */
#include "shell/ipc.h"

#include <gtest/gtest.h>

namespace app::ipc {
namespace {

// The defaults pass the method and origin checks, so a test only states what it is about.
Request post(std::string path, std::string body = "{}", std::string type = "application/json") {
  Request r;
  r.method = "POST";
  r.path = std::move(path);
  r.origin = std::string(kAppOrigin);
  r.headers["Content-Type"] = std::move(type);
  r.body.assign(body.begin(), body.end());
  return r;
}

std::string body_of(const HttpAnswer& a) { return {a.body.begin(), a.body.end()}; }

TEST(Ipc, SenderMethodAndOriginAreCheckedFirst) {
  struct Case {
    const char* what;
    // An empty optional stands for a view that belongs to no app window.
    std::optional<std::string> sender;
    std::optional<std::string> origin;
    const char* method;
    int status;
  } cases[] = {
      {"view of no app window", std::nullopt, std::string(kAppOrigin), "POST", 403},
      {"no origin", "main", std::nullopt, "POST", 403},
      {"outside origin", "main", "https://evil.example", "POST", 403},
      {"origin with a path trick", "main", "lumetto://localhost.evil", "POST", 403},
      {"null origin", "main", "null", "POST", 403},
      {"GET", "main", std::string(kAppOrigin), "GET", 405},
  };
  for (const auto& c : cases) {
    Request r = post("/app_info");
    // Replaces the valid origin from post; an empty optional means that the request carried none.
    r.origin = c.origin;
    r.method = c.method;
    Decision d = decide(c.sender, r);
    EXPECT_EQ(d.kind, Decision::Kind::Refuse) << c.what;
    EXPECT_EQ(d.refusal.status, c.status) << c.what;
  }
}

// The slash right after the host is part of the match, which is why "localhost.evil", "localhost@"
// and "localhost:80" fail although they begin alike. The about: addresses must match whole, so
// "about:blank#x" fails.
TEST(Ipc, AppWindowsShowOnlyTheAppsPages) {
  struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"lumetto://localhost/index.html", true},
      {"lumetto://localhost/", true},
      {"lumetto://localhost/overlay.html?x=1#y", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"lumetto://localhost", false},  // the web view always adds the path
      {"lumetto://localhost.evil/index.html", false},
      {"lumetto://localhost@evil.example/", false},
      {"lumetto://localhost:80/", false},
      {"https://evil.example/lumetto://localhost/", false},
      {"http://127.0.0.1:8080/", false},
      {"data:text/html,<img src=skin://localhost/x>", false},
      {"about:blank#x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app_page_address(c.uri), c.app) << c.uri;
}

// The same command can fare differently by window: main may call app_info but not
// selftest_overlay, and fx-overlay the reverse. Windows outside these two are refused even
// ordinary commands.
TEST(Ipc, WindowPermissions) {
  struct Case {
    const char* label;
    const char* command;
    Decision::Kind kind;
  } cases[] = {
      {"main", "app_info", Decision::Kind::App},
      {"main", "no_such_command", Decision::Kind::App},  // the router answers "not found"
      {"main", "window_minimize", Decision::Kind::BuiltIn},
      {"main", "window_start_dragging", Decision::Kind::BuiltIn},
      {"main", "open_url", Decision::Kind::BuiltIn},
      {"main", "selftest_overlay", Decision::Kind::Refuse},  // the overlay's own report
      {"fx-overlay", "fx_current", Decision::Kind::App},
      {"fx-overlay", "selftest_overlay", Decision::Kind::App},
      {"fx-overlay", "app_info", Decision::Kind::Refuse},
      {"fx-overlay", "fx_configure", Decision::Kind::Refuse},
      {"fx-overlay", "window_minimize", Decision::Kind::Refuse},
      {"fx-overlay", "open_url", Decision::Kind::Refuse},
      {"wechat-login", "app_info", Decision::Kind::Refuse},
      {"some-window", "session_get", Decision::Kind::Refuse},
  };
  for (const auto& c : cases) {
    Decision d = decide(std::string(c.label), post(std::string("/") + c.command));
    EXPECT_EQ(d.kind, c.kind) << c.label << " " << c.command;
    if (c.kind == Decision::Kind::Refuse) {
      EXPECT_EQ(d.refusal.status, 403);
      // The body is a JSON string, hence the quotes inside the text.
      EXPECT_EQ(body_of(d.refusal),
                "\"Command " + std::string(c.command) + " not allowed by ACL\"");
    } else {
      // An accepted call carries the command name without the path's slash, and the label of its
      // sender.
      EXPECT_EQ(d.call.name, c.command);
      EXPECT_EQ(d.call.window, c.label);
    }
  }
}

// The callback can add a permission but its "no" changes nothing else, and without it e2e_report
// is refused again.
TEST(Ipc, ExtraPermissionsWidenOnlyWhatTheyName) {
  const ExtraPermission test_commands = [](std::string_view label, std::string_view command) {
    return label == "fx-overlay" && command == "e2e_report";
  };
  EXPECT_EQ(decide(std::string("fx-overlay"), post("/e2e_report"), test_commands).kind,
            Decision::Kind::App);
  EXPECT_EQ(decide(std::string("fx-overlay"), post("/app_info"), test_commands).kind,
            Decision::Kind::Refuse);
  EXPECT_EQ(decide(std::string("fx-overlay"), post("/e2e_report")).kind, Decision::Kind::Refuse);
}

// "%5F" becomes "_" and the query is dropped, but case and a decoded trailing space are kept, so
// "App_Info " is a different name from "app_info". The cut-off escape "%2" gives 400.
TEST(Ipc, NameIsPercentDecodedAndComparedAsSent) {
  Decision d = decide(std::string("main"), post("/app%5Finfo"));
  EXPECT_EQ(d.call.name, "app_info");
  d = decide(std::string("main"), post("/App_Info%20"));
  EXPECT_EQ(d.call.name, "App_Info ");
  d = decide(std::string("main"), post("/app_info?x=1"));
  EXPECT_EQ(d.call.name, "app_info");
  d = decide(std::string("main"), post("/bad%2"));
  EXPECT_EQ(d.kind, Decision::Kind::Refuse);
  EXPECT_EQ(d.refusal.status, 400);
}

TEST(Ipc, JsonPayloads) {
  Decision d = decide(std::string("main"), post("/session_set", R"({"token":"t","core":1})"));
  ASSERT_EQ(d.kind, Decision::Kind::App);
  EXPECT_FALSE(d.call.raw);
  EXPECT_EQ(d.call.args["token"], "t");

  // An empty body is accepted and gives null arguments, not an empty object.
  d = decide(std::string("main"), post("/app_info", ""));
  ASSERT_EQ(d.kind, Decision::Kind::App);
  EXPECT_TRUE(d.call.args.is_null());

  // Cut-off JSON, a repeated key and text after the value are each refused, not partly read.
  for (const char* bad : {"{", R"({"a":1,"a":2})", "{} x"}) {
    d = decide(std::string("main"), post("/session_set", bad));
    EXPECT_EQ(d.kind, Decision::Kind::Refuse) << bad;
    EXPECT_EQ(d.refusal.status, 400) << bad;
  }
}

TEST(Ipc, RawPayloadKeepsBytesAndOnlyXHeadersLowerCased) {
  // The length 4 is given because the data starts with a zero byte, where a plain C string would
  // end.
  Request r = post("/draft_import", std::string("\0\1\2\xff", 4), "application/octet-stream");
  r.headers["X-State"] = "arrow";
  r.headers["x-ext"] = "ani";
  r.headers["Origin"] = std::string(kAppOrigin);
  r.headers["User-Agent"] = "ua";
  Decision d = decide(std::string("main"), r);
  ASSERT_EQ(d.kind, Decision::Kind::App);
  EXPECT_TRUE(d.call.raw);
  EXPECT_EQ(d.call.bytes, (std::vector<std::uint8_t>{0, 1, 2, 0xff}));
  // Both spellings end up in lower case, while Origin, User-Agent and Content-Type are left out of
  // the call.
  EXPECT_EQ(d.call.headers,
            (std::map<std::string, std::string>{{"x-ext", "ani"}, {"x-state", "arrow"}}));
}

TEST(Ipc, AnswersMapToStatusAndType) {
  auto ok = to_http(Answer::json("{\"a\":1}"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(body_of(ok), "{\"a\":1}");
  auto bytes = to_http(Answer::raw({1, 2, 3}));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body.size(), 3u);
  auto fail = to_http(Answer::failure_text("Command x not found"));
  // Only "not 200" is required of a failure; its text travels as a JSON string.
  EXPECT_NE(fail.status, 200);
  EXPECT_EQ(body_of(fail), "\"Command x not found\"");
}

// A leading slash is optional and is not doubled.
TEST(Ipc, AppPageUrl) {
  EXPECT_EQ(app_page_url("index.html"), "lumetto://localhost/index.html");
  EXPECT_EQ(app_page_url("/overlay.html"), "lumetto://localhost/overlay.html");
}

}  // namespace
}  // namespace app::ipc
