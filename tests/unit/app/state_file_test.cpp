/*
 * Checks how the record of the applied skin is kept in state.json, and the JSON text of progress
 * events. The tests write a file and load it, or save through an AppState and compare the memory
 * copy with what is on disk. Two rules run through them: a file that cannot be read as a record
 * gives no record, and a save that fails on disk still changes the record in memory. The kill test
 * adds that a writer stopped at a random moment leaves a complete file behind.
 */
#include "app/state_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "app/app_state.h"
#include "app/events.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir() { return testing::make_temp_dir("lumetto-state-"); }

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns. Binary mode keeps the bytes as given.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StateJson, ReaderTable) {
  struct Case {
    const char* text;
    bool record;  // a record is read
  };
  // The numbers sit on the edges of their types: appliedAt may be 18446744073709551615, the
  // largest 64-bit value, but not one more, and 4294967296 is one too many for a 32-bit version.
  // 1e3 is refused although it is a whole number. Unknown members are ignored, while a repeated
  // one makes the text invalid, even when the first was null.
  const Case cases[] = {
      {R"({"applied":{"id":"7","name":"n","cover":"c","appliedAt":1,"version":3}})", true},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1}})", true},
      {R"({"applied":{"id":"7","name":"n","cover":null,"appliedAt":1,"version":null}})", true},
      {R"({"applied":{"id":"7","name":"n","appliedAt":18446744073709551615}})", true},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1,"extra":[1,2]},"other":1})", true},
      {"  {\"applied\":{\"id\":\"7\",\"name\":\"n\",\"appliedAt\":1}}\n\t ", true},
      {R"({})", false},
      {R"({"applied":null})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":-1}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1.5}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1e3}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":"1"}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":18446744073709551616}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1,"version":4294967296}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1,"version":-2}})", false},
      {R"({"applied":{"id":7,"name":"n","appliedAt":1}})", false},
      {R"({"applied":{"name":"n","appliedAt":1}})", false},
      {R"({"applied":{"id":"7","id":"8","name":"n","appliedAt":1}})", false},
      {R"({"applied":null,"applied":{"id":"7","name":"n","appliedAt":1}})", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1}} x)", false},
      {R"({"applied":{"id":"7","name":"n","appliedAt":1}}{})", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto dir = temp_dir();
    write(dir / "state.json", c.text);
    auto got = load_state(dir);
    EXPECT_EQ(got.has_value(), c.record) << c.text;
    // Loading never rewrites the file.
    EXPECT_EQ(read(dir / "state.json"), c.text);
    fs::remove_all(dir);
  }
}

TEST(StateJson, ReadsFieldsAndRewritesWithNullsInOrder) {
  auto dir = temp_dir();
  // The members come in another order, with an unknown x and without cover and version. The writer
  // must put them in its own order, drop x, write null for the two absent ones and escape the
  // quote in the id again.
  write(dir / "state.json", R"({"applied":{"name":"夜光","appliedAt":42,"id":"a\"b","x":1}})");
  auto rec = load_state(dir);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->id, "a\"b");
  EXPECT_EQ(rec->name, "夜光");
  EXPECT_FALSE(rec->cover);
  EXPECT_FALSE(rec->version);
  EXPECT_EQ(
      write_state_json(rec),
      R"({"applied":{"id":"a\"b","name":"夜光","cover":null,"appliedAt":42,"version":null}})");
  EXPECT_EQ(write_state_json(std::nullopt), R"({"applied":null})");
  fs::remove_all(dir);
}

TEST(StateJson, MissingFileGivesNoRecordAndIsNotCreated) {
  auto dir = temp_dir();
  EXPECT_FALSE(load_state(dir));
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  // The path exists but cannot be read as a file; the answer is the same as for a missing one.
  fs::create_directory(dir / "state.json");  // a folder where the file should be
  EXPECT_FALSE(load_state(dir));
  fs::remove_all(dir);
}

TEST(StateJson, SaveReplacesRecordAndSurvivesARestart) {
  auto dir = temp_dir();
  AppState st;
  st.data_dir = dir;
  Applied a{"id1", "Skin", "https://x/c.png", 1700000000000ull, 5};
  save_state(st, a);
  EXPECT_EQ(st.applied_copy(), a);
  EXPECT_EQ(load_state(dir), a);
  // Clearing the record does not delete the file: it is rewritten with an explicit null.
  save_state(st, std::nullopt);
  EXPECT_EQ(read(dir / "state.json"), R"({"applied":null})");
  EXPECT_FALSE(st.applied_copy());
  fs::remove_all(dir);
}

TEST(StateJson, SaveThatCannotWriteKeepsTheMemoryRecord) {
  // A plain file where the data folder should be: no write can succeed, even as root.
  auto dir = temp_dir();
  write(dir / "blocker", "x");
  AppState st;
  st.data_dir = dir / "blocker";
  Applied next{"new", "New", std::nullopt, 2, std::nullopt};
  ::testing::internal::CaptureStderr();
  // The call hands nothing back here, so the failure shows in the text captured from stderr, which
  // has to name the file.
  save_state(st, next);
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(st.applied_copy(), next);
  EXPECT_NE(err.find("state.json"), std::string::npos) << err;
  EXPECT_EQ(read(dir / "blocker"), "x");
  fs::remove_all(dir);
}

TEST(StateJson, SaveToAReadOnlyFolderKeepsTheMemoryRecord) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  auto dir = temp_dir();
  AppState st;
  st.data_dir = dir;
  // Saved while the folder is still writable, to give the failing save an older record that it
  // could damage.
  save_state(st, Applied{"old", "Old", std::nullopt, 1, std::nullopt});
  // Without write permission no file can be created or renamed in the folder. It would not stop a
  // write into the existing state.json, so finding "old" afterwards shows that the save does not
  // overwrite in place.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  Applied next{"new", "New", std::nullopt, 2, std::nullopt};
  save_state(st, next);
  EXPECT_EQ(st.applied_copy(), next);
  // The permissions must come back before the end, or remove_all could not delete the folder's
  // contents.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(load_state(dir)->id, "old");
  fs::remove_all(dir);
}

TEST(StateJson, KillDuringWriteNeverLeavesAnUnreadableFile) {
  auto dir = temp_dir();
  AppState st;
  st.data_dir = dir;
  // Puts a valid file in place before the first round; a child killed before its first save would
  // otherwise leave nothing to parse.
  save_state(st, Applied{"seed", "Seed", std::nullopt, 1, std::nullopt});
  // The fixed seed gives the same series of delays in each run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AppState child;
      child.data_dir = dir;
      std::string big(20000, 'x');  // long enough that a write can be cut in the middle
      // The child never leaves this loop and so never runs the rest of the test; the signal from
      // the parent ends it.
      for (std::uint64_t i = 0;; ++i) save_state(child, Applied{big, "n", std::nullopt, i, 1});
    }
    // Waits between 200 and 3199 microseconds, so the kill falls at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto text = read(dir / "state.json");
    // Two layers: the outer one tells whether the text could be read, the inner one whether it
    // holds a record. The seed and the children's saves all hold one, so both must be filled.
    auto parsed = read_state_json(text);
    ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << text.substr(0, 80);
    ASSERT_TRUE(parsed->has_value());
  }
  // The killed writers' temporary files go with the next write.
  save_state(st, Applied{"last", "Last", std::nullopt, 2, std::nullopt});
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "state.json") << "left behind: " << e.path().filename();
  fs::remove_all(dir);
}

TEST(ProgressPair, WritesBothNumbersInFull) {
  testing::FakeShell shell;
  EXPECT_TRUE(emit_progress_pair(shell, "cursor:download", 0, 0));
  // The largest 64-bit value would become 18446744073709551616 if it went through a double, so the
  // exact digits prove that it is written as an integer.
  EXPECT_TRUE(emit_progress_pair(shell, "upload:progress", 18446744073709551615ull,
                                 18446744073709551615ull));
  // A name that is refused gives false and leaves no event, which is why two events are counted
  // below.
  EXPECT_FALSE(emit_progress_pair(shell, "bad name!", 1, 2));
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].target, "*");
  EXPECT_EQ(shell.events[0].payload, "[0,0]");
  EXPECT_EQ(shell.events[1].payload, "[18446744073709551615,18446744073709551615]");
  EXPECT_EQ(progress_pair_json(1048576, 4194304), "[1048576,4194304]");
}

}  // namespace
}  // namespace app
