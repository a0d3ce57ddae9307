/*
 * Builds length-prefixed bundle bodies by hand and checks how read_file_bundle splits or refuses
 * them. put_entry, on top of put_u32, writes well-formed entries, and the tests then damage or
 * truncate the bytes. Framing faults share one plain message, while too many or too large files
 * give import errors with a key and parameters. The last test covers the name helpers base_name
 * and is_junk_entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/pack.h"

namespace skin {
namespace {

// Little-endian, lowest byte first: 1025 becomes 01 04 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_entry(std::vector<std::uint8_t>& out, const std::string& name, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

std::string text_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(FileBundle, ReadsEntriesInOrderWithoutCopying) {
  // An empty body is a valid bundle of no entries, not a framing error.
  EXPECT_TRUE(read_file_bundle({})->empty());
  std::vector<std::uint8_t> body;
  put_entry(body, "sub/arrow.ani", "RIFF");
  put_entry(body, "empty.cur", "");
  put_entry(body, "正常.cur", "x");
  const auto inputs = read_file_bundle(body);
  ASSERT_TRUE(inputs.has_value());
  ASSERT_EQ(inputs->size(), 3u);
  EXPECT_EQ((*inputs)[0].name, "sub/arrow.ani");
  EXPECT_EQ(text_of((*inputs)[0].data), "RIFF");
  // The data starts after a 4-byte name length, the 13-byte name and a 4-byte data length, at
  // offset 21 of body itself. The spans point into body, so it must outlive the inputs.
  EXPECT_EQ((*inputs)[0].data.data(), body.data() + 4 + 13 + 4);
  EXPECT_TRUE((*inputs)[1].data.empty());
  EXPECT_EQ((*inputs)[2].name, "正常.cur");
}

TEST(FileBundle, MalformedFraming) {
  std::vector<std::vector<std::uint8_t>> bodies;
  {
    std::vector<std::uint8_t> b;  // a name of 1025 bytes
    // The lengths agree with the bytes here, so the size of the name alone has to cause the
    // refusal.
    put_entry(b, std::string(1025, 'a'), "x");
    bodies.push_back(b);
  }
  {
    std::vector<std::uint8_t> b;  // ends inside the data length
    put_u32(b, 1);
    b.push_back('a');
    b.push_back(0);
    b.push_back(0);
    bodies.push_back(b);
  }
  {
    std::vector<std::uint8_t> b;  // two trailing bytes
    put_entry(b, "a.cur", "x");
    b.push_back(0);
    b.push_back(0);
    bodies.push_back(b);
  }
  {
    std::vector<std::uint8_t> b;  // name runs past the end
    put_u32(b, 10);
    b.push_back('a');
    bodies.push_back(b);
  }
  {
    std::vector<std::uint8_t> b;  // name not UTF-8
    // In UTF-8 the byte D5 must be followed by a continuation byte in 80..BF, and FD is not one.
    put_entry(b, "\xd5\xfd.cur", "x");
    bodies.push_back(b);
  }
  {
    std::vector<std::uint8_t> b;  // data runs past the end
    put_entry(b, "a.cur", "xyz");
    // The length still says 3 but two bytes remain.
    b.pop_back();
    bodies.push_back(b);
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    const auto r = read_file_bundle(bodies[i]);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImportFailure::Kind::kMessage);
    EXPECT_EQ(r.error().what(), "malformed file bundle");
  }
}

TEST(FileBundle, EntryCount) {
  std::vector<std::uint8_t> body;
  // Names run from f0.cur to f255.cur; the 257th entry added below is what tips the count.
  for (int i = 0; i < 256; ++i) put_entry(body, "f" + std::to_string(i) + ".cur", "x");
  EXPECT_EQ(read_file_bundle(body)->size(), 256u);
  put_entry(body, "last.cur", "x");
  const auto r = read_file_bundle(body);
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().is_import());
  EXPECT_EQ(r.error().error.key, "import.tooManyFiles");
  EXPECT_EQ(r.error().error.message, "more than 256 files");
  EXPECT_EQ(r.error().error.params.at("max"), "256");
}

// The limit is checked on the declared length, before the data is looked for.
TEST(FileBundle, DeclaredSizeLimits) {
  struct Case {
    std::string name;
    std::uint32_t declared;
    std::string mb;  // empty: within the limit, so the missing data is malformed
  };
  // 167772160 is 160 MiB and 33554432 is 32 MiB. Zips get the larger limit, with the extension
  // compared ignoring case; a name without an extension gets the smaller one. A length equal to
  // the limit passes.
  const std::vector<Case> cases = {
      {"dir/big.ZIP", 167772161, "160"}, {"big.zip", 167772160, ""}, {"big.cur", 33554433, "32"},
      {"big.cur", 33554432, ""},         {"noext", 33554433, "32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.declared));
    std::vector<std::uint8_t> body;
    put_u32(body, static_cast<std::uint32_t>(c.name.size()));
    body.insert(body.end(), c.name.begin(), c.name.end());
    put_u32(body, c.declared);
    const auto r = read_file_bundle(body);
    ASSERT_FALSE(r.has_value());
    if (c.mb.empty()) {
      EXPECT_EQ(r.error().what(), "malformed file bundle");
      continue;
    }
    ASSERT_TRUE(r.error().is_import());
    EXPECT_EQ(r.error().error.key, "import.tooLarge");
    EXPECT_EQ(r.error().error.message, "file is larger than " + c.mb + " MB");
    EXPECT_EQ(r.error().error.params.at("mb"), c.mb);
    EXPECT_EQ(r.error().error.params.at("name"), std::string(base_name(c.name)));
  }
}

TEST(PackNames, BaseNameAndJunk) {
  EXPECT_EQ(base_name("a/b\\c.cur"), "c.cur");
  EXPECT_EQ(base_name("c.cur"), "c.cur");
  EXPECT_EQ(base_name("dir/"), "");
  // A trailing slash, a __MACOSX folder at any depth, or a last part starting with "._" marks
  // junk. thumbs.db and .ds_store match the whole last part in any case, so "x.DS_Store" stays, as
  // does a bare "__MACOSX" with nothing below it.
  const std::vector<std::pair<std::string, bool>> junk = {
      {"Neon/", true},
      {"__MACOSX/Neon/arrow.cur", true},
      {"a/__MACOSX/x", true},
      {"Neon/._arrow.cur", true},
      {"._", true},
      {"_", false},
      {".", false},
      {"sub/THUMBS.DB", true},
      {".ds_store", true},
      {"x.DS_Store", false},
      {"Neon/arrow.cur", false},
      {"__MACOSX", false},
  };
  for (const auto& [name, is] : junk) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_junk_entry(name), is);
  }
}

}  // namespace
}  // namespace skin
