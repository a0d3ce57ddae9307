/*
 * Tests how a zip of cursor files becomes an installed cursor scheme. The small helpers for
 * password, config and names are checked directly, and the fixture tests then send whole archives
 * through apply_cursor_pack. Those archives are built on the fly in a temporary folder, by the zip
 * command or by libzip, and handed over as bytes. Results are read back from three places: the
 * install folder, a file-backed registry and the recorded system parameter calls. Failure cases
 * also check the error kind or message, and several check that no install folder remains.
 */
#include "commands/cursor_pack.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <random>

#include "platform/linux/registry_store.h"
#include "ql/fs.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::FakeSystemParams;
using platform::FileRegistry;

// Expected registry data is built through wide_nul_bytes, so comparisons show which string was
// stored, not whether that helper encodes it correctly.
std::vector<std::uint8_t> utf16(const std::string& s) { return wide_nul_bytes(s); }

// Gives each test its own temporary folder and registry file, so no installed scheme carries over
// from one test to the next.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::make_temp_dir("lumetto-pack-");
    fs::create_directories(dir / "src");
    reg = std::make_unique<FileRegistry>(dir / "registry.json");
    // The fake parameters are built on the registry, so reg must exist first. Member order matters
    // for the same reason: sp is declared after reg and is therefore destroyed before it. The
    // platform struct holds plain pointers to both and owns neither.
    sp = std::make_unique<FakeSystemParams>(*reg);
    p = CursorPlatform{reg.get(), sp.get()};
    // This folder is named here but not created, so a test that wants a file in it before any
    // install has to create it.
    cursors = dir / "data" / "cursors";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes the files under src/ and zips them with Info-ZIP, encrypted when a password is
  // given. Entry names are the relative paths.
  std::vector<std::uint8_t> make_pack(const std::vector<std::pair<std::string, std::string>>& files,
                                      const std::string& password) {
    // The counter gives each call its own source folder and archive, so a test can build several
    // packs without mixing their files. It advances between the two names: the first call zips
    // src0 into pack1.zip.
    static int n = 0;
    auto root = dir / ("src" + std::to_string(n++));
    fs::create_directories(root);
    std::string names;
    for (const auto& [name, content] : files) {
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name, std::ios::binary) << content;
      names += " '" + name + "'";
    }
    auto out = dir / ("pack" + std::to_string(n) + ".zip");
    // Changing into the source folder first makes the entry names relative. Paths and password are
    // wrapped in single quotes for the shell, so none of them may contain a single quote. Files
    // are listed in the order given, which lets a test address an entry by its index.
    std::string cmd = "cd '" + root.string() + "' && zip -q -X " +
                      (password.empty() ? "" : "-P '" + password + "' ") + "'" + out.string() +
                      "'" + names;
    // An empty result means that the zip command failed; most callers assert that the pack is not
    // empty before using it.
    if (std::system(cmd.c_str()) != 0) return {};
    auto data = ql::read_file(out);
    return std::vector<std::uint8_t>(data->begin(), data->end());
  }

  // A plain pack built with libzip, for entry names that no file on disk can carry.
  static std::vector<std::uint8_t> libzip_pack(
      const std::vector<std::pair<std::string, std::string>>& files) {
    zip_error_t err;
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    // The archive takes over one reference to the source and drops it in zip_close. This extra
    // reference keeps the buffer alive so that the finished bytes can be read afterwards.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    if (!z) return {};
    for (const auto& [name, content] : files) {
      // With the last argument 0, libzip neither copies nor frees the content. The data is read
      // during zip_close, so the caller's strings must live until then.
      zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
      // The archive owns the new source only if the add succeeds; after a failure it still has to
      // be freed here.
      if (zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_RAW) < 0) zip_source_free(s);
    }
    if (zip_close(z) != 0) return {};
    zip_stat_t st;
    // The archive reaches the buffer in zip_close, so size and content are read after that call.
    zip_source_open(out);
    zip_source_stat(out, &st);
    std::vector<std::uint8_t> bytes(st.size);
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
  }

  // Reads one value back, or nothing if it is absent. The key is obtained through create_key, so
  // this also works before an install has made it. The handle is closed on both paths; otherwise
  // the open handle count checked after an install would not be zero.
  std::optional<platform::RegValue> value(const std::string& name) {
    auto k = reg->create_key("Control Panel\\Cursors");
    auto v = reg->query_value(k->first, name);
    reg->close_key(k->first);
    if (!v) return std::nullopt;
    return *v;
  }

  fs::path dir, cursors;
  std::unique_ptr<FileRegistry> reg;
  std::unique_ptr<FakeSystemParams> sp;
  CursorPlatform p{};
};

// Each record exercises one rule. Arrow and Hand are found by the last part of their path, even
// though Hand's folder differs from the one in the pack. Spare points to a file that exists but is
// no standard cursor, Help to a file that is absent, and Wait to nothing. The two spaces in the
// name must both survive as underscores.
const char* kConfig = R"({"name":"Night  Sky","configData":[
  {"objKey":"Arrow","fileName":"cursors/arrow.ani"},
  {"objKey":"Hand","fileName":"..\\hand.cur"},
  {"objKey":"Spare","fileName":"arrow.ani"},
  {"objKey":"Help","fileName":"missing.cur"},
  {"objKey":"Wait","fileName":""}]})";

TEST(PackPassword, EightCharactersFromFiveOrMore) {
  EXPECT_FALSE(derive_pack_password(".zip"));
  // The first character takes three bytes in UTF-8, so this is six bytes but four characters. A
  // length check on bytes would accept it.
  EXPECT_FALSE(derive_pack_password("包.zi"));  // four characters, more bytes
  auto a = derive_pack_password("pack.zip");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 8u);
  EXPECT_EQ(derive_pack_password("pack.zip"), a);
  EXPECT_NE(derive_pack_password("pack.zap"), a);
}

TEST(PackConfig, RecordRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Both the whole config and each record may be an object or a positional array, in the order
  // configData, name and objKey, fileName. Unknown keys are ignored. A missing or repeated field,
  // a number in place of a string, text after the document, or a bare string makes the parse fail.
  const Case cases[] = {
      {R"({"configData":[{"objKey":"Arrow","fileName":"a.cur","x":1}],"name":"n","y":2})", true},
      {R"([[["Arrow","a.cur"]],"n"])", true},
      {R"({"configData":[["Arrow","a.cur"]],"name":"n"})", true},
      {R"({"configData":[]})", false},
      {R"({"configData":[],"configData":[],"name":"n"})", false},
      {R"({"configData":[{"objKey":"Arrow"}],"name":"n"})", false},
      {R"({"configData":[{"objKey":1,"fileName":"a"}],"name":"n"})", false},
      {R"({"configData":[],"name":"n"} trailing)", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pack_config(c.text).has_value(), c.ok) << c.text;
}

TEST(PackNames, LastComponentAndSchemeName) {
  EXPECT_EQ(last_component("cursors/arrow.ani"), "arrow.ani");
  EXPECT_EQ(last_component("..\\arrow.ani"), "arrow.ani");
  // A path ending in a parent reference yields no name, so it can't be used as a file name in the
  // install folder.
  EXPECT_EQ(last_component("a/.."), "");
  EXPECT_EQ(last_component(""), "");
  EXPECT_EQ(last_component("dir/"), "");
  EXPECT_EQ(scheme_name_for_registry("two  words"), "two__words");
  // Each whitespace character becomes one underscore, including the ideographic space, the tab and
  // the no-break space; runs are not collapsed.
  EXPECT_EQ(scheme_name_for_registry("夜\u3000光\tx\u00a0y"), "夜_光_x_y");
  // Matching ignores case: the lowercase spelling is accepted as well.
  EXPECT_TRUE(is_standard_cursor_value("arrow"));
  EXPECT_TRUE(is_standard_cursor_value("NWPen"));
  EXPECT_FALSE(is_standard_cursor_value("Spare"));
}

TEST_F(PackTest, InstallsWritesTheSchemeAndRemovesOlderInstalls) {
  auto pw = *derive_pack_password("pack.zip");
  auto pack = make_pack({{"cursors/arrow.ani", "ANI"},
                         {"other/hand.cur", "CUR"},
                         {"conf/quillon-config.json", kConfig}},
                        pw);
  ASSERT_FALSE(pack.empty());
  auto first = cursors / "sk1-100";
  auto r = apply_cursor_pack(p, pack, pw, first, cursors);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*ql::read_file(first / "arrow.ani"), "ANI");
  EXPECT_EQ(*ql::read_file(first / "hand.cur"), "CUR");
  auto def = value("");
  ASSERT_TRUE(def);
  // The scheme name is stored as a plain string, while cursor paths use the expandable string
  // type.
  EXPECT_EQ(def->type, platform::kRegSz);
  EXPECT_EQ(def->data, utf16("Night__Sky"));
  auto arrow = value("Arrow");
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->type, platform::kRegExpandSz);
  EXPECT_EQ(arrow->data, utf16((first / "arrow.ani").string()));
  EXPECT_EQ(value("Hand")->data, utf16((first / "hand.cur").string()));
  EXPECT_FALSE(value("Spare"));  // not a standard cursor name
  EXPECT_FALSE(value("Help"));   // its file is missing
  EXPECT_FALSE(value("Wait"));   // no last component
  ASSERT_EQ(sp->calls().size(), 1u);
  EXPECT_EQ(sp->calls()[0].action, 0x57u);
  EXPECT_EQ(reg->open_handles(), 0u);

  // A plain file in the cursors folder stays; the older install goes.
  std::ofstream(cursors / "note.txt") << "x";
  // Installing into a sibling folder must remove the first install, yet leave the loose note file
  // alone.
  auto second = cursors / "sk1-200";
  ASSERT_TRUE(apply_cursor_pack(p, pack, pw, second, cursors));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second / "arrow.ani"));
  EXPECT_TRUE(fs::exists(cursors / "note.txt"));
}

TEST_F(PackTest, UnpackedSizeLimitsHaveTheirOwnMessageAndLeaveNothing) {
  auto pw = *derive_pack_password("pack.zip");
  const std::string cfg = R"({"name":"x","configData":[{"objKey":"Arrow","fileName":"a.ani"}]})";
  // Zeros compress to almost nothing: a small pack that unpacks past the limits.
  auto one_big =
      make_pack({{"a.ani", std::string(3 << 20, '\0')}, {"quillon-config.json", cfg}}, pw);
  auto many = make_pack({{"a.ani", std::string(1 << 20, '\0')},
                         {"b.ani", std::string(1 << 20, '\0')},
                         {"c.ani", std::string(1 << 20, '\0')},
                         {"quillon-config.json", cfg}},
                        pw);
  PackLimits limits;
  limits.max_entry_bytes = 2 << 20;
  limits.max_total_bytes = 2 << 20;
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& pack;
    PackLimits limits;
    std::string message;
  };
  PackLimits total_only = limits;
  // Raising the entry limit to 8 MiB leaves the total as the sole limit that can trip: three
  // entries of 1 MiB each pass alone but add up to more than 2 MiB.
  total_only.max_entry_bytes = 8 << 20;
  const Case cases[] = {
      {"one entry", one_big, limits, "资源包解压后太大（单个文件超过 2 MB）"},
      {"all entries", many, total_only, "资源包解压后太大（超过 2 MB）"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.pack.empty()) << c.what;
    auto r = apply_cursor_pack(p, c.pack, pw, cursors / "big-1", cursors, c.limits);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Cursor) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_FALSE(fs::exists(cursors / "big-1")) << c.what;
  }
}

TEST_F(PackTest, GbkNamesLongNamesAndNestedConfigs) {
  // 光标.ani written by a Chinese Windows tool: the name's bytes are GBK, not UTF-8.
  const std::string gbk_name = "\xB9\xE2\xB1\xEA.ani";
  const std::string top_cfg =
      R"({"name":"top","configData":[{"objKey":"Arrow","fileName":"光标.ani"}]})";
  // The 304-byte name is longer than the 255 bytes a Linux file name may have, but the config
  // doesn't list it, so the install must still succeed. Two configs are present, and the top-level
  // one has to win over the nested one.
  auto pack = libzip_pack({{"quillon-config.json", top_cfg},
                           {gbk_name, "ANI"},
                           {std::string(300, 'x') + ".txt", "unused"},
                           {"nested/quillon-config.json", R"({"name":"nested","configData":[]})"}});
  ASSERT_FALSE(pack.empty());
  auto folder = cursors / "g-1";
  auto r = apply_cursor_pack(p, pack, "", folder, cursors);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*ql::read_file(folder / "光标.ani"), "ANI");
  EXPECT_EQ(value("")->data, utf16("top"));
  EXPECT_EQ(value("Arrow")->data, utf16((folder / "光标.ani").string()));

  // Without a configuration at the top, one in a sub-folder still serves.
  auto nested_only = libzip_pack(
      {{"a/arrow.ani", "A"},
       {"b/quillon-config.json",
        R"({"name":"nested","configData":[{"objKey":"Arrow","fileName":"arrow.ani"}]})"}});
  ASSERT_TRUE(apply_cursor_pack(p, nested_only, "", cursors / "g-2", cursors));
  EXPECT_EQ(value("")->data, utf16("nested"));
}

TEST_F(PackTest, EntryNamesNeverLeaveTheInstallFolder) {
  auto pw = *derive_pack_password("pack.zip");
  auto pack =
      make_pack({{"a/arrow.ani", "ANI"},
                 {"quillon-config.json",
                  R"({"name":"x","configData":[{"objKey":"Arrow","fileName":"escape.ani"}]})"}},
                pw);
  ASSERT_FALSE(pack.empty());
  // Rename the first entry to climb out of the folder, keeping the archive consistent.
  zip_error_t err;
  zip_source_t* src = zip_source_buffer_create(pack.data(), pack.size(), 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, 0, &err);
  ASSERT_TRUE(z);
  // Index 0 is the cursor, because make_pack lists it first. Resolved from x-1, the new name would
  // land in the parent of the cursors folder, which is checked below along with the folder above
  // that.
  ASSERT_EQ(zip_file_rename(z, 0, "../../escape.ani", 0), 0);
  ASSERT_EQ(zip_close(z), 0);
  zip_source_open(src);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::vector<std::uint8_t> patched(st.size);
  zip_source_read(src, patched.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);

  auto folder = cursors / "x-1";
  auto r = apply_cursor_pack(p, patched, pw, folder, cursors);
  ASSERT_TRUE(r) << r.error().message();  // the entry lands as escape.ani inside the folder
  EXPECT_TRUE(fs::exists(folder / "escape.ani"));
  EXPECT_EQ(value("Arrow")->data, utf16((folder / "escape.ani").string()));
  EXPECT_FALSE(fs::exists(cursors.parent_path() / "escape.ani"));
  EXPECT_FALSE(fs::exists(cursors.parent_path().parent_path() / "escape.ani"));
}

// Runs packs that must each be refused, comparing just the start of the message because some
// errors carry further detail after the prefix. The same target folder serves every row, which
// works because a failed install leaves none behind.
TEST_F(PackTest, FailuresTable) {
  auto pw = *derive_pack_password("pack.zip");
  struct Case {
    std::string what;
    std::vector<std::uint8_t> pack;
    std::string password;
    std::string prefix;
  };
  const std::string good_config =
      R"({"name":"x","configData":[{"objKey":"Arrow","fileName":"arrow.ani"}]})";
  std::vector<Case> cases = {
      {"not a zip", {1, 2, 3, 4}, pw, "zip: "},
      {"no config", make_pack({{"arrow.ani", "A"}}, pw), pw, "资源包里没有配置文件"},
      {"config without name",
       make_pack({{"arrow.ani", "A"}, {"quillon-config.json", R"({"configData":[]})"}}, pw), pw,
       "配置文件格式不对: "},
      {"config twice",
       make_pack({{"arrow.ani", "A"},
                  {"quillon-config.json", R"({"configData":[],"configData":[],"name":"n"})"}},
                 pw),
       pw, "配置文件格式不对: "},
      {"no listed file", make_pack({{"quillon-config.json", good_config}}, pw), pw,
       "资源包里没有可用的光标文件"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.pack.empty()) << c.what;
    auto r = apply_cursor_pack(p, c.pack, c.password, cursors / "f-1", cursors);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Cursor) << c.what;
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << c.what << ": " << r.error().message();
    // A failed install leaves nothing of itself behind.
    EXPECT_FALSE(fs::exists(cursors / "f-1")) << c.what;
  }
  // No bytes at all are no archive either, and nothing is unpacked for them.
  auto empty = apply_cursor_pack(p, {}, pw, cursors / "f-2", cursors);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ql::AppError::Kind::Cursor);
  EXPECT_EQ(empty.error().message().rfind("zip: ", 0), 0u) << empty.error().message();
  EXPECT_FALSE(fs::exists(cursors / "f-2"));
  // None of these touched the registry.
  EXPECT_FALSE(value("Arrow"));
  // Checked after all the failures, this shows that a bad pack is rejected before the scheme name
  // or a cursor path is written.
  EXPECT_FALSE(value(""));
  EXPECT_TRUE(sp->calls().empty());
}

TEST_F(PackTest, WrongPasswordFailsAtOpenOrRead) {
  auto pw = *derive_pack_password("pack.zip");
  auto pack =
      make_pack({{"arrow.ani", std::string(5000, 'a')},
                 {"quillon-config.json",
                  R"({"name":"x","configData":[{"objKey":"Arrow","fileName":"arrow.ani"}]})"}},
                pw);
  auto r = apply_cursor_pack(p, pack, "wrongpw1", cursors / "w-1", cursors);
  ASSERT_FALSE(r);
  const auto m = r.error().message();
  // Traditional zip encryption tests a password against a single check byte, so a wrong one slips
  // through about once in 256 tries. It then fails later, while the garbled data is being read.
  // The encryption header is random for each pack, so either message may appear.
  EXPECT_TRUE(m.rfind("zip: ", 0) == 0 || m.rfind("解压失败（密码不对或文件损坏）: ", 0) == 0) << m;
}

TEST_F(PackTest, AesEntriesAreRefused) {
  // Build an AES-encrypted pack with libzip itself (Info-ZIP cannot write AES).
  zip_error_t err;
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  ASSERT_TRUE(z);
  static const char cfg[] = R"({"name":"x","configData":[]})";
  // The size leaves out the terminating NUL, which would otherwise end up in the entry as an extra
  // byte after the JSON.
  zip_source_t* s = zip_source_buffer(z, cfg, sizeof cfg - 1, 0);
  zip_int64_t idx = zip_file_add(z, "quillon-config.json", s, 0);
  ASSERT_GE(idx, 0);
  // AES support is a build option of libzip. Without it the archive is discarded unwritten, the
  // kept reference is released, and the test is skipped rather than failed.
  if (zip_file_set_encryption(z, idx, ZIP_EM_AES_256, "secret12") != 0) {
    zip_discard(z);
    zip_source_free(out);
    GTEST_SKIP() << "libzip built without AES";
  }
  ASSERT_EQ(zip_close(z), 0);
  zip_source_open(out);
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::vector<std::uint8_t> bytes(st.size);
  zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  zip_source_free(out);
  // The password is the right one, so the refusal comes from the encryption method and not from a
  // failed decryption.
  auto r = apply_cursor_pack(p, bytes, "secret12", cursors / "a-1", cursors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "zip: unsupported encryption");
}

// The config here is an empty object, which would be a Cursor error if it were parsed. Getting Io
// instead shows that the blocked folder is noticed first.
TEST_F(PackTest, AFileWhereTheInstallFolderShouldBeIsAnIoError) {
  auto pw = *derive_pack_password("pack.zip");
  auto pack = make_pack({{"quillon-config.json", "{}"}}, pw);
  // Without this the blocker file could not be created, since the stream does not make missing
  // parent folders.
  fs::create_directories(cursors);
  std::ofstream(cursors / "blocker") << "x";
  auto r = apply_cursor_pack(p, pack, pw, cursors / "blocker", cursors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Io);
}

}  // namespace
}  // namespace app
