/*
 * These tests drive the router with commands registered by the App area and with small echo
 * commands defined in the fixture, over a fake shell that records what commands do to it. A call
 * passes through Router::invoke, which says at once whether the name is known and delivers the
 * Answer through a callback; the helpers below turn that into a blocking result. The echo commands
 * expose the argument readers, so accepted values and error texts can be compared as JSON. The
 * fixture registers the shared state before any call, because a router without it refuses its
 * commands.
 */
#include "app/router.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <future>

#include "app/app_state.h"
#include "app/setup.h"
#include "platform/system_info.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"

namespace app {
namespace {

using nlohmann::json;

// The two results of one call: whether the router took the name, and the answer. When handled is
// false the answer keeps its default value and means nothing.
struct Outcome {
  bool handled = false;
  Answer answer;
};

// The promise is held by a shared_ptr because the callback may run on another thread and has to be
// copyable. The wait happens only for a handled call: for an unknown name nothing would fulfil the
// promise, and get() would block forever.
Outcome call(Router& router, CommandCall c) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto fut = done->get_future();
  Outcome out;
  out.handled = router.invoke(std::move(c), [done](Answer a) { done->set_value(std::move(a)); });
  if (out.handled) out.answer = fut.get();
  return out;
}

// Sends a JSON call from window "main", leaving raw, bytes and headers at their defaults.
Outcome call_json(Router& router, std::string name, json args) {
  CommandCall c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.window = "main";
  return call(router, std::move(c));
}

// Each test gets its own shell, router and state, so commands added or labels set in one test
// cannot show up in another.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<AppState>();
    state->version = "2.0.0-alpha.22";
    router.set_state(state);
    register_commands(router, Area::App);
    // Test commands that echo what their readers produced.
    router.add("test_text", Mode::Sync, [](CommandContext& ctx) {
      // APP_ARG names the variable and the reader; when the read fails the body ends there with
      // the argument error, so the lines after it can use v as a good value.
      APP_ARG(v, ctx.args.text("value"));
      return Reply::json(v);
    });
    router.add("test_u32xy", Mode::Async, [](CommandContext& ctx) {
      APP_ARG(x, ctx.args.u32("x"));
      APP_ARG(y, ctx.args.u32("y"));
      // Both numbers are echoed, so a mix-up of the two keys would show as swapped elements.
      return Reply::json(json::array({x, y}));
    });
    router.add("test_opt_u16", Mode::Async, [](CommandContext& ctx) {
      APP_ARG(v, ctx.args.opt_u16("last"));
      // The word "absent" stands for an empty optional, which makes a missing key and an explicit
      // null visible in the answer; 65535 comes back as a plain number.
      return v ? Reply::json(*v) : Reply::json("absent");
    });
    router.add("test_bool", Mode::Sync, [](CommandContext& ctx) {
      APP_ARG(v, ctx.args.boolean("enabled"));
      return Reply::json(v);
    });
    router.add("test_optlist", Mode::Async, [](CommandContext& ctx) {
      APP_ARG(tags, ctx.args.opt_text_list("tagIds"));
      APP_ARG(cover, ctx.args.opt_bool("removeCover"));
      json out = json::object();
      // Both arms are wrapped in json because the conditional operator needs one common type for a
      // list and a text.
      out["tags"] = tags ? json(*tags) : json("absent");
      out["cover"] = cover ? json(*cover) : json("absent");
      return Reply::json(out);
    });
    router.add("test_f32", Mode::Async, [](CommandContext& ctx) {
      APP_ARG(v, ctx.args.f32("scale"));
      // Widened directly to double, the float nearest 1.1 would print as 1.100000023841858;
      // json_f32 gives the short form 1.1 that the table expects.
      return Reply::json(ql::json_f32(v));
    });
    router.add("test_u64", Mode::Async, [](CommandContext& ctx) {
      APP_ARG(v, ctx.args.u64("ms"));
      return Reply::json(v);
    });
    router.add("test_raw_cmd", Mode::Async, [](CommandContext& ctx) -> Reply {
      // This failure is an AppError returned by the body, which reaches the caller as an object
      // with code, kind, message and status, unlike an argument error, which is a plain string.
      if (!ctx.call.raw) return ql::AppError::invalid("expected file bytes");
      auto it = ctx.call.headers.find("x-ext");
      json out = json::object();
      out["size"] = ctx.call.bytes.size();
      out["ext"] = it == ctx.call.headers.end() ? "" : it->second;
      return Reply::json(out);
    });
  }

  // The shell is declared before the router because the router is built from it, and members are
  // destroyed in reverse order, so the router goes first.
  testing::FakeShell shell;
  Router router{shell};
  std::shared_ptr<AppState> state;
};

// A lookup does not trim, fold case or accept prefixes: "app_inf" and "app_info " both differ from
// "app_info" and are not handled. The empty name and a name longer than 24 characters are tried
// too.
TEST_F(RouterTest, NamesMatchExactlyOrAreNotHandled) {
  struct Case {
    std::string name;
    bool handled;
  };
  const Case cases[] = {
      {"app_info", true},   {"App_info", false},
      {"app_info ", false}, {" app_info", false},
      {"app_inf", false},   {"app", false},
      {"", false},          {"app_info_and_more_than_24b", false},
  };
  for (const auto& c : cases) {
    auto out = call_json(router, c.name, json::object());
    EXPECT_EQ(out.handled, c.handled) << "name '" << c.name << "'";
  }
  EXPECT_EQ(Router::not_found_text("App_info"), "Command App_info not found");
  EXPECT_EQ(Router::not_allowed_text("app_info"), "Command app_info not allowed by ACL");
}

// Each row is one call to an echo command. The rows sit on the edges of the types: 4294967295 fits
// u32 and 4294967296 does not, 65535 fits u16 and 65536 does not, and a fraction is a wrong type
// rather than a wrong value.
TEST_F(RouterTest, ArgumentReadingTable) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    std::string expect;  // success JSON, or a fragment of the error text
  };
  const Case cases[] = {
      {"test_bool", {{"enabled", true}}, true, "true"},
      {"test_bool",
       {{"enabled", "true"}},
       false,
       "invalid args `enabled` for command `test_bool`: invalid type: string \"true\", expected a "
       "boolean"},
      {"test_bool", json::object(), false,
       "invalid args `enabled` for command `test_bool`: command test_bool missing required key "
       "enabled"},
      {"test_bool", {{"enabled", nullptr}}, false, "invalid type: null, expected a boolean"},
      {"test_text", {{"value", 5}}, false, "invalid type: integer `5`, expected a string"},
      {"test_u32xy", {{"x", 0}, {"y", 4294967295u}}, true, "[0,4294967295]"},
      {"test_u32xy", {{"x", -1}, {"y", 1}}, false, "invalid value: integer `-1`, expected u32"},
      {"test_u32xy",
       {{"x", 1}, {"y", 4294967296ull}},
       false,
       "invalid value: integer `4294967296`, expected u32"},
      {"test_u32xy",
       {{"x", 1.5}, {"y", 1}},
       false,
       "invalid type: floating point `1.5`, expected u32"},
      {"test_opt_u16", json::object(), true, "\"absent\""},
      {"test_opt_u16", {{"last", nullptr}}, true, "\"absent\""},
      {"test_opt_u16", {{"last", 65535}}, true, "65535"},
      {"test_opt_u16", {{"last", 65536}}, false, "invalid value: integer `65536`, expected u16"},
      {"test_optlist", json::object(), true, "{\"cover\":\"absent\",\"tags\":\"absent\"}"},
      {"test_optlist",
       {{"tagIds", {"a", "b"}}, {"removeCover", false}},
       true,
       "{\"cover\":false,\"tags\":[\"a\",\"b\"]}"},
      {"test_optlist",
       {{"tagIds", {"a", 1}}},
       false,
       "invalid type: integer `1`, expected a string"},
      {"test_f32", {{"scale", 1.1}}, true, "1.1"},
      {"test_f32", {{"scale", 2}}, true, "2.0"},
      {"test_u64", {{"ms", 18446744073709551615ull}}, true, "18446744073709551615"},
      // A member the command does not read, `core` included, is ignored.
      {"test_text", {{"value", "x"}, {"core", {{"version", "evil"}}}}, true, "\"x\""},
  };
  for (const auto& c : cases) {
    auto out = call_json(router, c.name, c.args);
    ASSERT_TRUE(out.handled) << c.name;
    if (c.ok) {
      // The arguments are printed with the name because many rows share one command, and the name
      // alone would not tell which row failed.
      EXPECT_EQ(out.answer.kind, Answer::Kind::Json) << c.name << " " << c.args.dump();
      EXPECT_EQ(out.answer.text, c.expect) << c.name << " " << c.args.dump();
    } else {
      // The assertion stops the test here, since the parsing below makes sense only for a failure
      // text.
      ASSERT_EQ(out.answer.kind, Answer::Kind::Failure) << c.name << " " << c.args.dump();
      // Argument errors reach the page as a plain JSON string.
      auto v = json::parse(out.answer.text);
      ASSERT_TRUE(v.is_string()) << out.answer.text;
      // Searching for a fragment lets a row give either the full message or just its last part
      // without the "invalid args" prefix.
      EXPECT_NE(v.get<std::string>().find(c.expect), std::string::npos)
          << "got: " << v.get<std::string>();
    }
  }
}

// A command that reads JSON keys refuses a bytes payload, and a command that needs bytes refuses
// JSON, even when the JSON has a member called "bytes".
TEST_F(RouterTest, RawBytesAndJsonAreNotInterchangeable) {
  CommandCall raw;
  raw.name = "test_bool";
  raw.raw = true;
  raw.bytes = {1, 2, 3};
  auto out = call(router, raw);
  ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(json::parse(out.answer.text).get<std::string>(),
            "invalid args `enabled` for command `test_bool`: test_bool expected a value for key "
            "enabled but the IPC call used a bytes payload");

  CommandCall bytes;
  bytes.name = "test_raw_cmd";
  bytes.raw = true;
  bytes.bytes.assign(1000, 7);
  bytes.headers["x-ext"] = "zip";
  out = call(router, bytes);
  ASSERT_EQ(out.answer.kind, Answer::Kind::Json);
  EXPECT_EQ(out.answer.text, "{\"ext\":\"zip\",\"size\":1000}");

  out = call_json(router, "test_raw_cmd", {{"bytes", "AAAA"}});
  ASSERT_EQ(out.answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(
      out.answer.text,
      "{\"code\":null,\"kind\":\"invalid\",\"message\":\"expected file bytes\",\"status\":null}");
}

// The answer is parsed as ql::Record to keep the member order; the plain json type sorts its keys
// and would put arch first, hiding a change of order.
TEST_F(RouterTest, AppInfoAnswersItsMembersInOrder) {
  auto out = call_json(router, "app_info", json::object());
  ASSERT_EQ(out.answer.kind, Answer::Kind::Json);
  auto v = ql::Record::parse(out.answer.text);
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "osVersion", "arch", "system",
                                            "selftest", "selftestMode"}));
  EXPECT_EQ(v["version"], "2.0.0-alpha.22");
  EXPECT_EQ(v["os"], "win");
  EXPECT_EQ(v["arch"], "x86_64");
  EXPECT_EQ(v["selftest"], false);
  EXPECT_TRUE(v["selftestMode"].is_null());
  // Three numbers joined by dots.
  const std::string osv = v["osVersion"];
  // Two dots separate three numbers, as in 6.1.0; the value itself depends on the machine and is
  // not compared.
  EXPECT_EQ(std::count(osv.begin(), osv.end(), '.'), 2) << osv;
  // The about line's system: the kernel that runs here, by its name and full release.
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(v["system"], std::string(u.sysname) + " " + u.release);
  EXPECT_TRUE(std::string(v["system"]).starts_with("Linux ")) << v["system"];
}

// The five labels are taken as one set: a good call replaces them, while a bad one must fail
// before the shell is touched.
TEST_F(RouterTest, EditLabelsReachTheShellWholeOrNotAtAll) {
  const json labels = {{"cut", "Вырезать"},
                       {"copy", "Копировать"},
                       {"paste", "Вставить"},
                       {"delete", "Удалить"},
                       {"selectAll", "Выделить всё"}};
  auto out = call_json(router, "app_set_edit_labels", {{"labels", labels}});
  ASSERT_EQ(out.answer.kind, Answer::Kind::Json);
  EXPECT_EQ(out.answer.text, "null");
  ASSERT_TRUE(shell.edit_labels);
  EXPECT_EQ(shell.edit_labels->cut, "Вырезать");
  EXPECT_EQ(shell.edit_labels->copy, "Копировать");
  EXPECT_EQ(shell.edit_labels->paste, "Вставить");
  // The page's key is "delete", but the member is called remove, because delete is a C++ keyword.
  EXPECT_EQ(shell.edit_labels->remove, "Удалить");
  EXPECT_EQ(shell.edit_labels->select_all, "Выделить всё");

  // A label missing or not a text: the argument error, and the labels set before stay.
  json missing = labels;
  missing.erase("selectAll");
  json number = labels;
  number["cut"] = 1;
  // Each pair holds the arguments and a fragment of the expected message: one label missing, one
  // of the wrong type, a text in place of the map, and no labels at all.
  for (const auto& [args, part] :
       {std::pair{json{{"labels", missing}}, "missing field `selectAll`"},
        std::pair{json{{"labels", number}}, "expected a string for `cut`"},
        std::pair{json{{"labels", "Cut"}}, "expected a map"},
        std::pair{json::object(), "labels"}}) {
    auto bad = call_json(router, "app_set_edit_labels", args);
    ASSERT_EQ(bad.answer.kind, Answer::Kind::Failure) << args.dump();
    const std::string text = json::parse(bad.answer.text).get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `labels` for command `app_set_edit_labels`"))
        << text;
    EXPECT_NE(text.find(part), std::string::npos) << text;
    // Checked after each bad call. In the second case the bad label is cut itself, so this also
    // shows that a half-read set is not applied.
    EXPECT_EQ(shell.edit_labels->cut, "Вырезать");
  }
}

// This router has its commands but no set_state call. The command is still found, so handled is
// true, and the refusal comes as a failure with a plain string.
TEST_F(RouterTest, CallsBeforeTheStateIsRegisteredAreRefused) {
  Router bare(shell);
  register_commands(bare, Area::App);
  auto out = call_json(bare, "app_info", json::object());
  ASSERT_TRUE(out.handled);
  EXPECT_EQ(out.answer.kind, Answer::Kind::Failure);
  EXPECT_TRUE(json::parse(out.answer.text).is_string());
}

TEST_F(RouterTest, AsyncCallsRunConcurrently) {
  // Two bodies that each wait for the other: they only finish if both run at once.
  auto a = std::make_shared<std::promise<void>>();
  auto b = std::make_shared<std::promise<void>>();
  // Shared futures can be copied into the command bodies, and each body gets the future that the
  // other one fulfils.
  auto fa = a->get_future().share();
  auto fb = b->get_future().share();
  router.add("test_wait_a", Mode::Async, [a, fb](CommandContext&) {
    a->set_value();
    fb.wait();
    return Reply::null();
  });
  router.add("test_wait_b", Mode::Async, [b, fa](CommandContext&) {
    b->set_value();
    fa.wait();
    return Reply::null();
  });
  // Each call blocks its caller until the answer arrives, so both need a thread of their own; made
  // in turn from this one, the first would wait for a command not yet called.
  auto r1 = std::async(std::launch::async, [&] { return call_json(router, "test_wait_a", {}); });
  auto r2 = std::async(std::launch::async, [&] { return call_json(router, "test_wait_b", {}); });
  ASSERT_EQ(r1.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(r2.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(r1.get().answer.text, "null");
}

// Anything after the third number is dropped, a missing third number becomes 0 (6.8 gives 6.8.0),
// and a release that does not start with a number gives an empty text.
TEST(OsVersion, FirstThreeNumbersOfTheRelease) {
  EXPECT_EQ(platform::os_version_from_release("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(platform::os_version_from_release("5.15.167.4-microsoft-standard-WSL2"), "5.15.167");
  EXPECT_EQ(platform::os_version_from_release("6.8"), "6.8.0");
  EXPECT_EQ(platform::os_version_from_release("weird"), "");
}

}  // namespace
}  // namespace app
