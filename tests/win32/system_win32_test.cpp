// The Windows sides of the data folder, the version, the opener's refusals, the single-instance
// guard, the sealed session token and the library's file calls.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: the protection API needs its types.
#include <dpapi.h>
#include <wincrypt.h>

#include <fstream>

#include "platform/open_url.h"
#include "platform/system_info.h"
#include "platform/token_seal.h"
#include "platform/win32/single_instance.h"
#include "ql/fs.h"
#include "ql/session.h"
#include "tests/win32/win32_test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(WinSystemInfo, TheRoamingFolderExistsAndTheVersionHasThreeNumbers) {
  auto folder = platform::roaming_app_data_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(folder->filename(), fs::path("Roaming")) << folder->string();

  const std::string v = platform::os_version();
  int dots = 0;
  for (char c : v) {
    if (c == '.')
      ++dots;
    else
      EXPECT_TRUE(c >= '0' && c <= '9') << v;
  }
  EXPECT_EQ(dots, 2) << v;
  // The build number is the one the system records (Wine's prefix answers its configured one).
  HKEY nt = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_READ, &nt),
            ERROR_SUCCESS);
  wchar_t build[32];
  DWORD size = sizeof build;
  ASSERT_EQ(RegGetValueW(nt, nullptr, L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build, &size),
            ERROR_SUCCESS);
  RegCloseKey(nt);
  const std::wstring wbuild(build);
  EXPECT_EQ(v.substr(v.rfind('.') + 1), std::string(wbuild.begin(), wbuild.end())) << v;
  // The about line's system: Windows and the same version.
  EXPECT_EQ(platform::system_name(), "Windows " + v);
}

TEST(WinOpenUrl, RefusedAddressesNeverReachTheShell) {
  for (const char* url : {"file:///C:/Windows/notepad.exe", "javascript:alert(1)", "C:\\x.exe",
                          "ms-settings:display", "https://example.com/\r\nx"}) {
    auto r = open_url_in_system(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().rfind("this address may not be opened", 0), 0u) << url;
  }
}

TEST(WinSingleInstance, ALaterStartHandsOverAndWakesTheFirst) {
  const auto name = SingleInstance::name_for("com.lumetto.test\\" + testing::unique_suffix());
  EXPECT_EQ(name.rfind(L"Local\\", 0), 0u);
  EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos);
  auto first = SingleInstance::acquire(name);
  ASSERT_TRUE(first) << first.error();
  auto* guard = std::get_if<SingleInstance>(&*first);
  ASSERT_TRUE(guard);
  EXPECT_FALSE(guard->accept_one());

  for (int i = 0; i < 2; ++i) {
    auto later = SingleInstance::acquire(name);
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*later));
    EXPECT_EQ(WaitForSingleObject(guard->show_event(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(guard->accept_one());  // one wake-up per later start
  }
  // Once released, the next start is the first instance again.
  guard->release();
  auto next = SingleInstance::acquire(name);
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<SingleInstance>(*next));
}

TEST(WinSingleInstance, ASecondProcessHandsOverAndEndsWithZero) {
  const auto name = SingleInstance::name_for("com.lumetto.test." + testing::unique_suffix());
  auto first = SingleInstance::acquire(name);
  ASSERT_TRUE(first);
  auto* guard = std::get_if<SingleInstance>(&*first);
  ASSERT_TRUE(guard);
  // This program again, running only the child test below with the guard's name.
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(L"LUMETTO_TEST_GUARD", name.c_str()));
  std::wstring cmd =
      L"\"" + std::wstring(exe) +
      L"\" --gtest_filter=WinSingleInstance.DISABLED_ChildStart --gtest_also_run_disabled_tests";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableW(L"LUMETTO_TEST_GUARD", nullptr);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(guard->accept_one());
}

// Run only as the child of the test above.
TEST(WinSingleInstance, DISABLED_ChildStart) {
  wchar_t name[512];
  const DWORD n = GetEnvironmentVariableW(L"LUMETTO_TEST_GUARD", name, 512);
  if (n == 0 || n >= 512) GTEST_SKIP() << "runs as the child of ASecondProcessHandsOver";
  auto r = SingleInstance::acquire(name);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*r));
}

TEST(WinTokenSeal, TheTokenIsSealedToTheUserAndReadBack) {
  const ql::TokenSeal* seal = platform::token_seal();
  ASSERT_TRUE(seal);
  const std::string token = "tok-\"秘密\"-0123456789";
  auto sealed = seal->seal(token);
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_EQ(sealed->find("tok-"), std::string::npos);
  EXPECT_EQ(seal->unseal(*sealed), token);
  EXPECT_EQ(seal->unseal(""), std::nullopt);
  EXPECT_EQ(seal->unseal("bm90IHNlYWxlZA=="), std::nullopt);  // base64 of plain text
  // A blob another program sealed (without this store's entropy) does not open as a token.
  DATA_BLOB in{5, reinterpret_cast<BYTE*>(const_cast<char*>("other"))}, out{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  DWORD chars = 0;
  ASSERT_TRUE(CryptBinaryToStringA(out.pbData, out.cbData,
                                   CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &chars));
  std::string foreign(chars, '\0');
  ASSERT_TRUE(CryptBinaryToStringA(
      out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, foreign.data(), &chars));
  foreign.resize(chars);
  LocalFree(out.pbData);
  EXPECT_EQ(seal->unseal(foreign), std::nullopt);

  // session.json holds only the sealed form; a new store reads the token back.
  testing::TestDir dir;
  auto store = ql::SessionStore::load(dir.path, std::nullopt, seal);
  ASSERT_TRUE(store->set_session_token(token).has_value());
  auto text = ql::read_file(dir.path / "session.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\"sealedToken\":\"", 0), 0u) << *text;
  EXPECT_EQ(text->find("tok-"), std::string::npos);
  EXPECT_EQ(ql::SessionStore::load(dir.path, std::nullopt, seal)->session_token(), token);
}

TEST(WinFiles, WholeFileReadsAndReplacingWrites) {
  testing::TestDir dir;
  const auto f = dir.path / "state.json";
  ASSERT_FALSE(ql::write_file_atomic(f, "one"));
  ASSERT_FALSE(ql::write_file_atomic(f, "two, longer"));  // replaces the existing file
  EXPECT_EQ(ql::read_file(f).value(), "two, longer");
  EXPECT_EQ(ql::read_file(f, 3).error().value(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(ql::read_file(dir.path / "none").error().value(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ql::read_file(dir.path).error().value(), ERROR_DIRECTORY);
  // A folder in the target's place: the write fails and leaves no temporary file.
  fs::create_directories(dir.path / "taken");
  EXPECT_TRUE(ql::write_file_atomic(dir.path / "taken", "x"));
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
  // In place: shorter bytes truncate the old ones.
  ASSERT_FALSE(ql::overwrite_file_in_place(f, "2"));
  EXPECT_EQ(ql::read_file(f).value(), "2");
  EXPECT_TRUE(ql::overwrite_file_in_place(dir.path / "none", "x"));
  EXPECT_FALSE(fs::exists(dir.path / "none"));
  EXPECT_FALSE(ql::write_file_atomic(dir.path / u8"漢字.json", "ü"));
  EXPECT_EQ(ql::read_file(dir.path / u8"漢字.json").value(), "ü");
}

TEST(WinFiles, AWriteRemovesTheTemporaryFilesOfDeadWritersOnly) {
  testing::TestDir dir;
  const auto f = dir.path / "state.json";
  const auto own = dir.path / ("state.json.tmp-" + std::to_string(GetCurrentProcessId()) + "-1");
  const auto dead = dir.path / "state.json.tmp-2147483644-1";  // no such process
  const auto other = dir.path / "other.json.tmp-2147483644-1";
  for (const auto& p : {own, dead, other}) std::ofstream(p) << "x";
  ASSERT_FALSE(ql::write_file_atomic(f, "new"));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace app
