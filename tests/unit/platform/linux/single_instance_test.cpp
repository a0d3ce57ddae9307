/*
 * Checks that one holder at a time owns a folder: acquire gives a SingleInstance to the first
 * caller and HandedOver to a later one while the first still answers. The holder has to poll
 * listen_fd and call accept_one, which is how it learns of another start. Further tests cover the
 * end of a holder, the folder's permissions, an unusable folder and the path derived from the
 * environment.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace app {
namespace {

// mkdtemp replaces the X characters in place, so the template must be a writable array. The
// returned subfolder does not exist yet, which leaves its creation to acquire.
std::filesystem::path temp_folder() {
  char tmpl[] = "/tmp/lumetto-si-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  return std::filesystem::path(dir) / "com.lumetto.test";
}

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
  const auto folder = temp_folder();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstance>(*first));
  auto& guard = std::get<SingleInstance>(*first);

  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The first instance answers from its loop; here a thread plays the loop.
  std::atomic<int> shown{0};
  // Atomic because this thread sets it while the loop thread reads it.
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      // The 50 ms timeout lets the loop look at stop again even when nobody connects.
      pollfd p{guard.listen_fd(), POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && guard.accept_one()) ++shown;
    }
  });
  for (int i = 0; i < 2; ++i) {
    auto second = SingleInstance::acquire(folder);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  }
  stop = true;
  // Joining before the count is read makes sure the loop thread has finished its last increment.
  loop.join();
  EXPECT_EQ(shown.load(), 2);
}

TEST(SingleInstance, AfterTheFirstEndsTheNextIsFirstAgain) {
  const auto folder = temp_folder();
  {
    // The guard is destroyed at the end of this scope, which stands for the first instance ending.
    auto first = SingleInstance::acquire(folder);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<SingleInstance>(*first));
  }
  // A socket left behind by an instance that ended does not count.
  auto again = SingleInstance::acquire(folder);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance>(*again));
}

TEST(SingleInstance, ReleasingRemovesTheSocketAndTheLockFile) {
  const auto folder = temp_folder();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto& guard = std::get<SingleInstance>(*first);
  EXPECT_TRUE(std::filesystem::exists(folder / "instance.lock"));
  EXPECT_TRUE(std::filesystem::exists(folder / "instance.sock"));
  guard.release();
  EXPECT_FALSE(std::filesystem::exists(folder / "instance.lock"));
  EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
  guard.release();  // twice is harmless
}

TEST(SingleInstance, AnOpenFolderIsMadePrivate) {
  const auto folder = temp_folder();
  std::filesystem::create_directories(folder);
  // An explicit chmod is needed because the umask limits the mode a new folder gets.
  chmod(folder.c_str(), 0777);
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, AFileInPlaceOfTheFolderIsAnError) {
  const auto folder = temp_folder();
  std::filesystem::create_directories(folder.parent_path());
  FILE* f = std::fopen(folder.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(SingleInstance::acquire(folder).has_value());
}

TEST(SingleInstance, FolderFollowsXdgRuntimeDir) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // A copy is kept because setenv may invalidate the text getenv returned. Afterwards old only
  // tells whether the variable was set.
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(SingleInstance::folder_for("com.x"), "/run/user/1234/com.x");
  // A relative path is not used, and the folder then lies directly under /tmp. Only the parent is
  // compared here, not the folder's own name.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(SingleInstance::folder_for("com.x").parent_path(), "/tmp");
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace app
