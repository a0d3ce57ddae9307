/*
 * Checks app_setup, which turns a shell, a router, the configuration and a SetupEnv into the
 * shared application state or an error. The fixture tests change env or lay down files under a
 * throwaway data home first, because app_setup reads both during the call; then they look at the
 * returned state, the router and the disk. One test goes on to send a request through the state's
 * HTTP client to a loopback socket. The last test needs no fixture and checks how a version is
 * shortened for the user agent.
 */
#include "app/setup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <random>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/api_client.h"
#include "ql/http_client.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new folder for each test, so that a state.json or tmp folder laid down by one test is not
    // found by the next.
    home = testing::make_temp_dir("lumetto-setup-");
    env.data_home = home;
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path home;
  SetupEnv env;
  testing::FakeShell shell;
  // Must stay below shell: members are initialised in the order of their declaration, and the
  // router is built from the shell.
  Router router{shell};
  const config::AppConfig& config = config::build_context();
};

TEST_F(SetupTest, BuildsTheStateWithItsStartValues) {
  auto st = app_setup(shell, router, config, env);
  ASSERT_TRUE(st) << st.error();
  // The first star opens the result, the second the pointer inside it.
  auto& s = **st;
  EXPECT_EQ(s.data_dir, home / config.identifier);
  EXPECT_TRUE(fs::is_directory(s.data_dir));
  EXPECT_EQ(s.version, "2.0.0-alpha.22");
  // The state keeps the full version, while the API side gets the part before the dash:
  // 2.0.0-alpha.22 becomes 2.0.0.
  EXPECT_EQ(s.api.version, "2.0.0");
  EXPECT_EQ(s.api.base, config.default_api_base);
  EXPECT_FALSE(s.selftest);
  EXPECT_FALSE(s.selftest_mode);
  EXPECT_TRUE(s.close_to_tray);
  EXPECT_FALSE(s.applied_copy());
  EXPECT_EQ(s.draft.skin.name, "Untitled");
  // The router holds the same pointer that the caller gets, not a second state.
  EXPECT_EQ(router.state(), *st);
  // Start-up never creates state.json.
  EXPECT_FALSE(fs::exists(s.data_dir / "state.json"));
}

TEST_F(SetupTest, ApiBaseLosesEveryTrailingSlash) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  // A value that is set but empty gives an empty base and not the default one, and "///" is
  // stripped down to nothing in the same way.
  const Case cases[] = {
      {"https://x.test/api///", "https://x.test/api"},
      {"///", ""},
      {"", ""},
      {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api"},
  };
  for (const auto& c : cases) {
    env.api_base = c.value;
    // A successful set-up puts its state into the router, so each case starts with an unused one.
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
  // A variable that is set but empty leaves the flag off and gives no mode. Other text turns the
  // flag on and is kept as the mode with its case unchanged.
  const Case cases[] = {{std::nullopt, false, std::nullopt},
                        {"", false, std::nullopt},
                        {"upload", true, "upload"},
                        {"Upload", true, "Upload"}};
  for (const auto& c : cases) {
    env.selftest = c.value;
    env.selftest_present = c.value.has_value();
    Router r(shell);
    auto st = app_setup(shell, r, config, env);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)->selftest, c.flag);
    EXPECT_EQ((*st)->selftest_mode, c.mode);
  }
}

TEST_F(SetupTest, ReadsTheAppliedRecordOfAnEarlierRun) {
  // An ofstream does not create folders, so this comes first. The stream below is a temporary that
  // closes at the end of its statement, which puts the record on disk before app_setup looks for
  // it.
  fs::create_directories(home / config.identifier);
  std::ofstream(home / config.identifier / "state.json")
      << R"({"applied":{"id":"3","name":"Sky","cover":null,"appliedAt":9,"version":null}})";
  auto st = app_setup(shell, router, config, env);
  ASSERT_TRUE(st);
  ASSERT_TRUE((*st)->applied_copy());
  EXPECT_EQ((*st)->applied_copy()->name, "Sky");
}

// Reopenings killed half-way leave data_dir/tmp/edit-<pid>-<n>; start-up removes those whose
// process is gone and keeps those of running processes, links and look-alikes.
TEST_F(SetupTest, ScratchFoldersOfEndedProcessesAreRemovedAtStart) {
  // Gives a process id that is known to have ended. The child has to be reaped by waitpid: as a
  // zombie it would still count as an existing process.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the stream flushing that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string dead = std::to_string(child);
  const std::string own = std::to_string(::getpid());
  const fs::path tmp = home / config.identifier / "tmp";
  // Holds a file in a subfolder, so the removal has to be recursive.
  fs::create_directories(tmp / ("edit-" + dead + "-1") / "cursors");
  std::ofstream(tmp / ("edit-" + dead + "-1") / "cursors" / "arrow.cur") << "x";
  fs::create_directories(tmp / ("edit-" + dead + "-12"));
  fs::create_directories(tmp / ("edit-" + own + "-3"));
  fs::create_directories(tmp / "edit-x-1");
  fs::create_directories(tmp / ("keep-" + dead + "-1"));
  const fs::path outside = home / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious") << "x";
  // The name fits an ended process, but it is a link: the link must stay, and so must the file in
  // the folder it points to.
  fs::create_directory_symlink(outside, tmp / ("edit-" + dead + "-2"));

  auto st = app_setup(shell, router, config, env);
  ASSERT_TRUE(st) << st.error();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  std::vector<std::string> kept = {"edit-" + dead + "-2", "edit-" + own + "-3", "edit-x-1",
                                   "keep-" + dead + "-1"};
  // Directory order is unspecified, and the order of the expected names depends on the two process
  // ids, so both lists are sorted.
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST_F(SetupTest, ADataFolderThatCannotBeCreatedFailsSetUp) {
  // A plain file already bears the folder's name, which makes the creation fail whatever rights
  // the user has.
  std::ofstream(home / config.identifier) << "a file where the folder should be";
  auto st = app_setup(shell, router, config, env);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
  EXPECT_FALSE(router.state());

  // With no data home at all there is no place for the folder, and set-up fails as well.
  env.data_home.reset();
  Router r(shell);
  EXPECT_FALSE(app_setup(shell, r, config, env));
}

TEST_F(SetupTest, TheSharedClientSendsTheUserAgentOverHttp11) {
  auto st = app_setup(shell, router, config, env);
  ASSERT_TRUE(st) << st.error();
  const auto& client = (*st)->api.client;
  ASSERT_TRUE(client);
  EXPECT_EQ(client->options().connect_timeout, std::chrono::seconds(15));

  // One loopback exchange: the request head as it arrives.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still 0 here, so the system picks a free one; getsockname then writes it into addr
  // for the address of the request.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The server side needs its own thread, as send below blocks until the answer has come.
  auto head = std::async(std::launch::async, [listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::string got;
    char buf[1024];
    // The head may arrive in several pieces, so reading goes on to the blank line that ends it, or
    // to the end of the connection.
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
    return got;
  });
  ql::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/x";
  req.timeout = std::chrono::seconds(10);
  auto res = client->send(std::move(req));
  const std::string got = head.get();
  ::close(listener);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(got.starts_with("GET /api/x HTTP/1.1\r\n")) << got;
  // The line breaks on both sides make this match a whole header line, not a part of a longer one.
  EXPECT_NE(got.find("\r\nUser-Agent: Quillon/2.0.0 (win)\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\nAccept: */*\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Accept-Encoding"), std::string::npos) << got;
}

TEST(ShortVersion, CutAtTheFirstDashOrPlusAndUsedInTheUserAgent) {
  struct Case {
    std::string version, short_version, user_agent;
  };
  // Whichever sign comes first decides: 1.0.0+b-1 is cut at the plus and gives 1.0.0, where a cut
  // at the dash would leave 1.0.0+b. A version that begins with a dash is shortened to nothing.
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
