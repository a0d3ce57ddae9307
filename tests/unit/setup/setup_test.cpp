/*
 * Checks how app_setup builds the application state from an environment record, a configuration
 * and a shell, and hands it to the router. Each test gets a fresh data home, below which the state
 * lives in a folder named after the configuration's identifier. A test changes the record or
 * plants files there first, since both are read during the call, then looks at the returned state
 * or error. The table tests make a new Router for each case, so no state carries over. The last
 * test covers the version text sent to the API.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/api_client.h"
#include "tests/support/fake_shell.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep test programs running side by side out of each
    // other's folders.
    home = fs::temp_directory_path() / ("lumetto-setup-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(home);
    env.data_home = home;
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path home;
  SetupEnv env;
  // Declared before the router, which is constructed from it.
  testing::FakeShell shell;
  Router router{shell};
  const config::AppConfig& config = config::build_context();
};

TEST_F(SetupTest, BuildsTheStateWithItsStartValues) {
  auto st = app_setup(shell, router, config, env);
  ASSERT_TRUE(st) << st.error();
  // Two steps: the first star opens the result, the second follows the shared pointer to the
  // state.
  auto& s = **st;
  EXPECT_EQ(s.data_dir, home / config.identifier);
  EXPECT_TRUE(fs::is_directory(s.data_dir));
  EXPECT_EQ(s.version, "2.0.0-alpha.22");
  EXPECT_EQ(s.api.version, "2.0.0");
  // No api_base was given in env, so the configured default applies.
  EXPECT_EQ(s.api.base, config.default_api_base);
  EXPECT_FALSE(s.selftest);
  EXPECT_FALSE(s.selftest_mode);
  EXPECT_TRUE(s.close_to_tray);
  EXPECT_FALSE(s.applied_copy());
  EXPECT_EQ(s.draft.skin.name, "Untitled");
  EXPECT_EQ(router.state(), *st);
  // Start-up never creates state.json.
  EXPECT_FALSE(fs::exists(s.data_dir / "state.json"));
}

// Only an unset value falls back to the default. An empty one stays empty, and "///" is stripped
// down to empty as well.
TEST_F(SetupTest, ApiBaseLosesEveryTrailingSlash) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  const Case cases[] = {
      {"https://x.test/api///", "https://x.test/api"},
      {"///", ""},
      {"", ""},
      {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api"},
  };
  for (const auto& c : cases) {
    env.api_base = c.value;
    Router r(shell);
    auto st = app_setup(shell, r, config, env);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)->api.base, c.base);
  }
}

TEST_F(SetupTest, SelfTestFlagAndMode) {
  struct Case {
    std::optional<std::string> value;
    bool flag;
    std::optional<std::string> mode;
  };
  const Case cases[] = {{std::nullopt, false, std::nullopt},
                        {"", false, std::nullopt},
                        {"upload", true, "upload"},
                        {"Upload", true, "Upload"}};
  for (const auto& c : cases) {
    env.selftest = c.value;
    // Presence is a field apart from the value. The "" case is present yet still leaves the
    // self-test off.
    env.selftest_present = c.value.has_value();
    Router r(shell);
    auto st = app_setup(shell, r, config, env);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)->selftest, c.flag);
    EXPECT_EQ((*st)->selftest_mode, c.mode);
  }
}

TEST_F(SetupTest, ReadsTheAppliedRecordOfAnEarlierRun) {
  fs::create_directories(home / config.identifier);
  // The temporary stream closes at the end of this statement, so the record is on disk before
  // app_setup reads it.
  std::ofstream(home / config.identifier / "state.json")
      << R"({"applied":{"id":"3","name":"Sky","cover":null,"appliedAt":9,"version":null}})";
  auto st = app_setup(shell, router, config, env);
  ASSERT_TRUE(st);
  ASSERT_TRUE((*st)->applied_copy());
  EXPECT_EQ((*st)->applied_copy()->name, "Sky");
}

TEST_F(SetupTest, ADataFolderThatCannotBeCreatedFailsSetUp) {
  // A plain file already holding the folder's name makes creating the folder fail.
  std::ofstream(home / config.identifier) << "a file where the folder should be";
  auto st = app_setup(shell, router, config, env);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
  EXPECT_FALSE(router.state());

  // With no data home at all, set-up fails too.
  env.data_home.reset();
  Router r(shell);
  EXPECT_FALSE(app_setup(shell, r, config, env));
}

// Whichever mark comes first decides: "1.0.0+b-1" is cut at the plus, and "-rc" is cut at position
// 0, leaving nothing.
TEST(ShortVersion, CutAtTheFirstDashOrPlusAndUsedInTheUserAgent) {
  struct Case {
    std::string version, short_version, user_agent;
  };
  const Case cases[] = {
      {"2.0.0-alpha.22", "2.0.0", "Quillon/2.0.0 (win)"},
      {"1.4.0+build.7", "1.4.0", "Quillon/1.4.0 (win)"},
      {"1.0.0+b-1", "1.0.0", "Quillon/1.0.0 (win)"},
      {"3.1.4", "3.1.4", "Quillon/3.1.4 (win)"},
      {"-rc", "", "Quillon/ (win)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ql::short_version(c.version), c.short_version) << c.version;
    EXPECT_EQ(ql::user_agent_for(ql::short_version(c.version)), c.user_agent) << c.version;
  }
}

}  // namespace
}  // namespace app
