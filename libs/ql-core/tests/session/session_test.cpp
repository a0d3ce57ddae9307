#include "ql/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The id of a process that has certainly ended.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ql-session-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "data";
    appdata = root / "appdata";
    fs::create_directories(data);
    fs::create_directories(appdata);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path session_file() const { return data / "session.json"; }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename() != "session.json") out.push_back(e.path().filename().string());
    return out;
  }
  fs::path root, data, appdata;
};

TEST_F(SessionTest, FirstStartWritesANullTokenAndSignsOut) {
  auto s = ql::SessionStore::load(data, appdata);
  EXPECT_FALSE(s->session_token().has_value());
  EXPECT_FALSE(s->take_migrated());
  EXPECT_EQ(slurp(session_file()), R"({"token":null})");
  // The token is a secret: 0600 in a 0700 folder, and no temporary file is left behind.
  struct stat st {};
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SessionTest, LegacyImportTable) {
  struct Case {
    const char* name;
    std::optional<std::string> quillon;  // token.json text; none = no folder
    std::optional<std::string> lumetto;
    std::optional<std::string> want;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"empty first, token second", R"({"token":"","autoLogin":true})", R"({"token":"T2"})", "T2"},
      {"first wins", R"({"token":"T1"})", R"({"token":"T2"})", "T1"},
      {"autoLogin false skips", R"({"token":"T1","autoLogin":false})", std::nullopt, std::nullopt},
      {"autoLogin false falls through", R"({"token":"T1","autoLogin":false})",
       R"({"token":"T2","autoLogin":true})", "T2"},
      {"autoLogin as text does not skip", R"({"token":"T1","autoLogin":"false"})", std::nullopt,
       "T1"},
      {"autoLogin null does not skip", R"({"token":"T1","autoLogin":null})", std::nullopt, "T1"},
      {"not JSON", "{token:", R"({"token":"T2"})", "T2"},
      {"token not a string", R"({"token":5})", std::nullopt, std::nullopt},
      {"not an object", R"(["T1"])", R"({"token":"T2","x":1})", "T2"},
      {"folder without token.json", "", R"({"token":"T2"})", "T2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::remove_all(appdata);
    fs::create_directories(data);
    fs::create_directories(appdata);
    if (c.quillon) {
      fs::create_directories(appdata / "quillon");
      if (!c.quillon->empty()) put(appdata / "quillon" / "token.json", *c.quillon);
    }
    if (c.lumetto) put(appdata / "Lumetto" / "token.json", *c.lumetto);
    auto s = ql::SessionStore::load(data, appdata);
    EXPECT_EQ(s->session_token(), c.want);
    EXPECT_EQ(slurp(session_file()),
              c.want ? "{\"token\":\"" + *c.want + "\"}" : std::string(R"({"token":null})"));
    EXPECT_EQ(s->take_migrated(), c.want.has_value());
    EXPECT_FALSE(s->take_migrated());
  }
}

TEST_F(SessionTest, LegacyCandidateThatIsAFileIsDropped) {
  put(appdata / "quillon", "not a folder");
  put(appdata / "Lumetto" / "token.json", R"({"token":"T2"})");
  EXPECT_EQ(ql::SessionStore::load(data, appdata)->session_token(), "T2");
}

TEST_F(SessionTest, NoAppdataNoImport) {
  EXPECT_FALSE(ql::legacy_import(std::nullopt).has_value());
  auto s = ql::SessionStore::load(data, std::nullopt);
  EXPECT_FALSE(s->session_token());
  EXPECT_EQ(slurp(session_file()), R"({"token":null})");
}

TEST_F(SessionTest, AnExistingFileIsReadAndNeverRewrittenAtStart) {
  put(appdata / "quillon" / "token.json", R"({"token":"LEGACY"})");
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"token":null})", std::nullopt},
      {R"({"token":"abc","extra":[1,2]})", "abc"},
      {R"( {"token":"a\"b\\c\u0001你"} )", "a\"b\\c\x01你"},
      {R"({"token":5})", std::nullopt},
      {R"({"token":"abc"} x)", std::nullopt},
      {R"({"token":"a","token":"b"})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"("abc")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(session_file(), c.text);
    auto s = ql::SessionStore::load(data, appdata);
    EXPECT_EQ(s->session_token(), c.want);
    EXPECT_FALSE(s->take_migrated());
    EXPECT_EQ(slurp(session_file()), c.text);  // the legacy file was not adopted
  }
}

TEST_F(SessionTest, OnlyNotFoundCountsAsMissing) {
  put(appdata / "quillon" / "token.json", R"({"token":"LEGACY"})");
  // A link that cannot be followed fails with "too many levels", not "not found".
  fs::create_symlink("session.json", session_file());
  auto s = ql::SessionStore::load(data, appdata);
  EXPECT_FALSE(s->session_token());
  EXPECT_TRUE(fs::is_symlink(session_file()));
  fs::remove(session_file());
  // A folder in its place: present, unreadable, left alone.
  fs::create_directories(session_file() / "x");
  s = ql::SessionStore::load(data, appdata);
  EXPECT_FALSE(s->session_token());
  EXPECT_TRUE(fs::is_directory(session_file()));
}

TEST_F(SessionTest, Lifecycle) {
  put(appdata / "quillon" / "token.json", R"({"token":"OLD"})");
  auto s = ql::SessionStore::load(data, appdata);
  ASSERT_EQ(s->session_token(), "OLD");

  // Cleared before anyone asked: the migrated flag stays unreported.
  ASSERT_TRUE(s->clear_session_token().has_value());
  EXPECT_EQ(slurp(session_file()), R"({"token":null})");
  ASSERT_TRUE(s->set_session_token("").has_value());
  EXPECT_EQ(s->session_token(), "");  // the empty text is a token
  EXPECT_EQ(slurp(session_file()), R"({"token":""})");
  EXPECT_TRUE(s->take_migrated());

  const std::string odd = "q\"b\\s\n\x01 你好";
  ASSERT_TRUE(s->set_session_token(odd).has_value());
  EXPECT_EQ(slurp(session_file()), "{\"token\":\"q\\\"b\\\\s\\n\\u0001 你好\"}");
  EXPECT_EQ(ql::SessionStore::load(data, appdata)->session_token(), odd);
  EXPECT_TRUE(leftovers().empty());
  struct stat st {};
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionTest, AFailedWriteKeepsTheNewTokenInMemoryAndTheOldFile) {
  ql::SessionStore s(data / "sub" / "session.json", std::string("A"), false);
  // The folder does not exist: the write fails with the system's error.
  auto r = s.set_session_token("B");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("io"));
  EXPECT_EQ(s.session_token(), "B");

  // A folder where the file should be: the rename fails, nothing is left behind.
  fs::create_directories(session_file() / "x");
  ql::SessionStore t(session_file(), std::nullopt, false);
  r = t.set_session_token("C");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("io"));
  EXPECT_EQ(t.session_token(), "C");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SessionTest, SaveReplacesTheFileAtomically) {
  auto s = ql::SessionStore::load(data, std::nullopt);
  // A reader holding the old file keeps its content; the new one is a new file.
  std::ifstream old(session_file(), std::ios::binary);
  struct stat before {
  }, after{};
  ::stat(session_file().c_str(), &before);
  ASSERT_TRUE(s->set_session_token("NEW").has_value());
  ::stat(session_file().c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  std::ostringstream was;
  was << old.rdbuf();
  EXPECT_EQ(was.str(), R"({"token":null})");
  EXPECT_EQ(slurp(session_file()), R"({"token":"NEW"})");
}

TEST_F(SessionTest, TokensInTemporaryFilesOfKilledWritersAreRemoved) {
  const std::string dead = std::to_string(ended_pid());
  const std::string own = std::to_string(::getpid());
  put(session_file(), R"({"token":"CURRENT"})");
  // What a writer killed mid-write leaves: today's form and the older one.
  put(data / ("session.json.tmp-" + dead + "-77"), R"({"token":"OLD1"})");
  put(data / (".session.json." + dead + ".3.tmp"), R"({"token":"OLD2"})");
  // A write of this process that is still under way, and files that only look alike.
  put(data / ("session.json.tmp-" + own + "-5"), "x");
  put(data / "session.json.tmpx", "x");
  put(data / ("other.json.tmp-" + dead + "-1"), "x");
  auto s = ql::SessionStore::load(data, std::nullopt);
  EXPECT_EQ(s->session_token(), "CURRENT");
  auto left = leftovers();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"other.json.tmp-" + dead + "-1",
                                      "session.json.tmp-" + own + "-5", "session.json.tmpx"}));

  // The next write clears what another killed writer left meanwhile.
  put(data / ("session.json.tmp-" + dead + "-78"), R"({"token":"OLD3"})");
  ASSERT_TRUE(s->clear_session_token().has_value());
  EXPECT_FALSE(fs::exists(data / ("session.json.tmp-" + dead + "-78")));
  EXPECT_EQ(slurp(session_file()), R"({"token":null})");
}

// A stand-in seal: the token reversed behind a tag, so a sealed file never holds it as written.
class ReversingSeal : public ql::TokenSeal {
 public:
  std::expected<std::string, std::error_code> seal(std::string_view token) const override {
    if (fail) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return "sealed:" + std::string(token.rbegin(), token.rend());
  }
  std::optional<std::string> unseal(std::string_view sealed) const override {
    if (!sealed.starts_with("sealed:")) return std::nullopt;
    sealed.remove_prefix(7);
    return std::string(sealed.rbegin(), sealed.rend());
  }
  bool fail = false;
};

TEST_F(SessionTest, ASealKeepsTheTokenOutOfTheFile) {
  ReversingSeal seal;
  auto s = ql::SessionStore::load(data, std::nullopt, &seal);
  EXPECT_EQ(slurp(session_file()), R"({"token":null})");
  ASSERT_TRUE(s->set_session_token("SECRET").has_value());
  EXPECT_EQ(slurp(session_file()), R"({"sealedToken":"sealed:TERCES"})");
  EXPECT_EQ(ql::SessionStore::load(data, std::nullopt, &seal)->session_token(), "SECRET");
  // Without the seal the sealed file yields no token; a text sealed elsewhere yields none either.
  EXPECT_FALSE(ql::SessionStore::load(data, std::nullopt)->session_token());
  put(session_file(), R"({"sealedToken":"other:X"})");
  EXPECT_FALSE(ql::SessionStore::load(data, std::nullopt, &seal)->session_token());
  // A plain file from a build without the seal is still read; the next save seals it.
  put(session_file(), R"({"token":"PLAIN"})");
  s = ql::SessionStore::load(data, std::nullopt, &seal);
  EXPECT_EQ(s->session_token(), "PLAIN");
  // A seal that fails leaves the old file and answers an io error.
  seal.fail = true;
  auto r = s->set_session_token("NEXT");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("io"));
  EXPECT_EQ(slurp(session_file()), R"({"token":"PLAIN"})");
  seal.fail = false;
  ASSERT_TRUE(s->save_session_token().has_value());
  EXPECT_EQ(slurp(session_file()), R"({"sealedToken":"sealed:TXEN"})");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
