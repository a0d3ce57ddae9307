/*
 * Checks the WeChat sign-in window at two levels: the decision on a single navigation, and the
 * command that opens the window and acts on that decision. The first compares an address with the
 * redirect and the expected state, and says whether to load it and which code it yields. The
 * second runs through the router against a fake shell, whose navigate plays the part of the web
 * view. A matching callback sends the code to the main window, after which the sign-in window
 * closes. The endpoints and the current state are shared by the whole process, so tests reset the
 * endpoints around their work.
 */
#include "wechat/wechat_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/client_settings.h"
#include "ql/wechat.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"

namespace {

using app::decide_login_navigation;

constexpr const char* kRedirect = "https://auth.example.com/clientCallback.html";
constexpr const char* kState = "123456789";

// Three results occur: a code with the load stopped, a normal load, and a stop without a code. An
// address counts as the callback only if the query follows the redirect directly, so "/?code=" and
// "x?code=" just load. Parameter names match whole and by case, which rules out "xcode" and
// "Code".
TEST(LoginNavigation, DecisionTable) {
  struct Case {
    std::string url;
    bool allow;
    std::optional<std::string> code;
  } cases[] = {
      {std::string(kRedirect) + "?state=123456789&code=abc", false, "abc"},
      {std::string(kRedirect) + "?code=abc&state=123456789", false, "abc"},
      // '#' splits pieces too.
      {std::string(kRedirect) + "?state=123456789#code=abc", false, "abc"},
      // An empty first code decides, whatever follows.
      {std::string(kRedirect) + "?code=&state=123456789&code=abc", true, std::nullopt},
      {std::string(kRedirect) + "/?code=abc&state=123456789", true, std::nullopt},
      {std::string(kRedirect), true, std::nullopt},
      {std::string(kRedirect) + "x?code=abc&state=123456789", true, std::nullopt},
      {std::string(kRedirect) + "?xcode=abc&state=123456789", true, std::nullopt},
      {std::string(kRedirect) + "?Code=abc&state=123456789", true, std::nullopt},
      // Escapes stay as they are in the URL.
      {std::string(kRedirect) + "?code=a%2Fb%20c&state=123456789", false, "a%2Fb%20c"},
      // WeChat's own pages pass.
      {"https://open.weixin.qq.com/connect/qrconnect?appid=x&state=1", true, std::nullopt},
      // A code for another sign-in, or with no state, is neither taken nor loaded.
      {std::string(kRedirect) + "?code=abc&state=987654321", false, std::nullopt},
      {std::string(kRedirect) + "?code=abc", false, std::nullopt},
      {"not a url", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = decide_login_navigation(c.url, kRedirect, kState);
    EXPECT_EQ(d.allow, c.allow) << c.url;
    EXPECT_EQ(d.code, c.code) << c.url;
  }
}

TEST(LoginNavigation, ComparedAgainstTheNormalisedUrl) {
  // The navigation URL is normalised; a redirect setting that is not never matches.
  const std::string nav = std::string(kRedirect) + "?code=abc&state=123456789";
  EXPECT_TRUE(
      decide_login_navigation(nav, "https://AUTH.example.com/clientCallback.html", kState).allow);
  // Normalising lowers the scheme and host and drops 443, the default port of https, so this
  // address equals kRedirect.
  auto d = decide_login_navigation(
      "HTTPS://AUTH.Example.com:443/clientCallback.html?code=abc&state=123456789", kRedirect,
      kState);
  EXPECT_FALSE(d.allow);
  EXPECT_EQ(d.code, "abc");
}

// Holds an environment variable at a value for its own lifetime. The name is kept as a bare
// pointer, so it must outlive the object, as a literal does.
struct Env {
  explicit Env(const char* n, const char* v) : name(n) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(n)) saved = old;
    ::setenv(n, v, 1);
  }
  ~Env() {
    // A variable that was unset before is removed again, not left as an empty string.
    if (saved)
      ::setenv(name, saved->c_str(), 1);
    else
      ::unsetenv(name);
  }
  const char* name;
  std::optional<std::string> saved;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any endpoints that another test put in place.
    ql::set_wechat_endpoints({});
    router.set_state(std::make_shared<app::AppState>());
    app::register_commands(router, app::Area::Api);
  }
  // Turns the router's callback into a plain return value, wherever the answer is produced. The
  // callback refers to the local promise, so this function must not return before the answer has
  // come.
  app::Answer call(const std::string& name) {
    std::promise<app::Answer> p;
    auto f = p.get_future();
    app::CommandCall c;
    c.name = name;
    c.args = nlohmann::json::object();
    c.window = "main";
    EXPECT_TRUE(router.invoke(std::move(c), [&](app::Answer a) { p.set_value(std::move(a)); }));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  bool wait_destroyed() {
    // Up to 200 checks 10 ms apart, about two seconds, since the window may close some time after
    // the navigation hook has returned.
    for (int i = 0; i < 200; ++i) {
      if (!shell.window_exists("wechat-login")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Comes before the shell and router, so the redirect is set before they exist and put back after
  // they are gone.
  Env redirect{"QL_WECHAT_REDIRECT", kRedirect};
  app::testing::FakeShell shell;
  app::Router router{shell};
};

TEST_F(WindowTest, OpensOnceThenFocusesAndTheHookHandsTheCodeToMain) {
  auto a = call("wechat_window_open");
  ASSERT_EQ(a.kind, app::Answer::Kind::Json) << a.text;
  EXPECT_EQ(a.text, "null");
  app::WindowOptions window_options;
  {
    // The shell's records are guarded by its mutex. The options are copied out and the lock is
    // dropped at the end of the block, before the shell is used again.
    std::lock_guard lock(shell.mu);
    ASSERT_EQ(shell.created, std::vector<std::string>{"wechat-login"});
    window_options = shell.windows.at("wechat-login");
  }
  EXPECT_TRUE(window_options.external);
  EXPECT_EQ(window_options.title, "微信登录");
  EXPECT_EQ(window_options.width, 420);
  EXPECT_EQ(window_options.height, 540);
  EXPECT_FALSE(window_options.resizable);
  EXPECT_TRUE(window_options.center);
  // The state is made anew by the program, so the test keeps it to build a callback that matches.
  const auto state = app::wechat_window_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->size(), 9u);
  EXPECT_TRUE(
      window_options.url.starts_with("https://open.weixin.qq.com/connect/qrconnect?appid="));
  EXPECT_NE(window_options.url.find("&state=" + *state + "#wechat_redirect"), std::string::npos)
      << window_options.url;

  // Open again: the same window is focused, nothing new is built.
  a = call("wechat_window_open");
  EXPECT_EQ(a.text, "null");
  {
    std::lock_guard lock(shell.mu);
    // Still one window in the list, so the second call took the focus path.
    EXPECT_EQ(shell.created.size(), 1u);
    ASSERT_FALSE(shell.calls.empty());
    EXPECT_EQ(shell.calls.back(), (std::pair<std::string, std::string>("focus", "wechat-login")));
  }

  // WeChat's own pages load.
  EXPECT_TRUE(shell.navigate("wechat-login", "https://open.weixin.qq.com/connect/confirm?x=1"));
  EXPECT_TRUE(shell.events_named("wechat:code").empty());
  // A callback for another state is stopped without a code.
  EXPECT_FALSE(shell.navigate("wechat-login", std::string(kRedirect) + "?code=EVIL&state=1"));
  EXPECT_TRUE(shell.events_named("wechat:code").empty());
  EXPECT_TRUE(shell.window_exists("wechat-login"));

  // The callback with this window's state: event to main, navigation cancelled, window closed.
  EXPECT_FALSE(
      shell.navigate("wechat-login", std::string(kRedirect) + "?code=C%2B1&state=" + *state));
  // The payload is a JSON string, and the code keeps its escape: "%2B" is not turned into "+".
  auto ev = shell.events_named("wechat:code");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].target, "main");
  EXPECT_EQ(ev[0].payload, "\"C%2B1\"");
  EXPECT_TRUE(wait_destroyed());
  EXPECT_FALSE(app::wechat_window_state().has_value());

  // A new window carries a fresh state.
  call("wechat_window_open");
  // The state was empty after the close, so a value here belongs to the new window.
  ASSERT_TRUE(app::wechat_window_state().has_value());
}

// Fails each window creation, with a text that can be recognised in the command's answer.
struct RefusingShell : app::testing::FakeShell {
  std::expected<void, std::string> create_window(const app::WindowOptions&) override {
    return std::unexpected("no display");
  }
};

TEST(WindowFailures, ShellRefusalAndABadUrl) {
  RefusingShell shell;
  app::Router router{shell};
  router.set_state(std::make_shared<app::AppState>());
  app::register_commands(router, app::Area::Api);
  // Does the work of WindowTest::call for this test, which needs its own kind of shell and so
  // cannot use that fixture.
  auto run = [&] {
    std::promise<app::Answer> p;
    auto f = p.get_future();
    app::CommandCall c;
    c.name = "wechat_window_open";
    c.args = nlohmann::json::object();
    router.invoke(std::move(c), [&](app::Answer a) { p.set_value(std::move(a)); });
    return f.get();
  };
  auto a = run();
  ASSERT_EQ(a.kind, app::Answer::Kind::Failure);
  auto j = nlohmann::json::parse(a.text);
  EXPECT_EQ(j["kind"], "unknown");
  // The shell's reason is kept behind a prefix.
  EXPECT_EQ(j["message"], "wechat window: no display");

  // The shell would still refuse, yet the message below is about the address, which shows that it
  // is checked before a window is asked for.
  ql::set_wechat_endpoints({"not a url at all", "x"});
  a = run();
  ASSERT_EQ(a.kind, app::Answer::Kind::Failure);
  EXPECT_EQ(nlohmann::json::parse(a.text)["message"], "bad wechat url");
  // Puts the shared endpoints back for tests that run later.
  ql::set_wechat_endpoints({});
}

}  // namespace
