/*
 * Feeds zip archives built in memory or on disk to read_skin_set and checks the skin or the exact
 * failure that comes back. The PackageTest fixture gives a test its own root folder, and most
 * cases also check that the scratch folder is gone afterwards. Ordinary archives come from libzip
 * through make_zip; lying_zip writes the bytes itself when headers must disagree with the data.
 * The closing tests cover the manifest writer, the limited image decoder and the content hash
 * without that fixture.
 */
#include "skin/package.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "skin/content_hash.h"
#include "skin/manifest.h"
#include "skin/png.h"

namespace skin {

// GoogleTest finds this through argument-dependent lookup in ImportFailure's namespace, so it must
// stay outside the anonymous namespace below. It makes failed comparisons print the kind, key and
// text.
void PrintTo(const ImportFailure& f, std::ostream* os) {
  *os << "kind " << static_cast<int>(f.kind) << " key \"" << f.error.key << "\" \"" << f.what()
      << "\"";
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A file that cannot be opened reads as empty, so a lost fixture shows up in the caller's checks,
// not here.
Bytes read_file(const fs::path& p) {
  std::ifstream is(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(is), {});
}

// Alpha gets the same value as the colours, so the default frame is partly transparent and a
// comparison after decoding also covers alpha.
Frame solid(std::uint32_t side, std::uint8_t v = 200) {
  Frame f;
  f.width = f.height = side;
  f.pixels.assign(static_cast<std::size_t>(side) * side * 4, v);
  return f;
}

std::string png_of(std::uint32_t side, std::uint8_t v = 200) {
  return as_text(*encode_png(solid(side, v)));
}

struct Entry {
  std::string name;
  std::string data;
};

// Tests pass archives through read(), which hands scratch_ to read_skin_set. SetUp clears
// leftovers and TearDown removes the whole root, including whatever a failed read left behind.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("skin-package-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Neither this folder nor its parent exists yet; a successful read has to create both, and
    // tests that need old content create them first.
    scratch_ = root_ / "tmp" / "edit-1";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A zip written by libzip; entries in the order given, stored or deflated by libzip's choice.
  Bytes make_zip(const std::vector<Entry>& entries) {
    const fs::path path = root_ / "fixture.zip";
    fs::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const Entry& e : entries) {
      // The final 0 tells libzip not to free the buffer. libzip does not copy it either, so
      // entries must stay alive until zip_close.
      zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      EXPECT_GE(zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << e.name;
    }
    // The archive is written on close, so reading the file any earlier would miss the entries.
    EXPECT_EQ(zip_close(z), 0);
    return read_file(path);
  }

  ImportResult<Skin> read(const Bytes& bytes) { return read_skin_set(bytes, scratch_); }

  // The manifest of one arrow state listing `frames`.
  static std::string manifest(const std::string& states, const std::string& extra = "") {
    // extra goes between two members and must therefore end with a comma when it is not empty.
    return R"({"format":1,"name":"A",)" + extra + R"("states":)" + states + "}";
  }
  // more follows the hotspot, so it has to begin with a comma, as in ,"frameMs":5. The hotspot 0,0
  // is valid for any image size.
  static std::string arrow(const std::string& frames, const std::string& more = "") {
    return R"({"arrow":{"frames":)" + frames + R"(,"hotspot":[0,0])" + more + "}}";
  }

  // Compares the complete failure, not just its text, and requires the scratch folder to be
  // removed. The ASSERT leaves this helper alone; the calling test carries on with its next case.
  void expect_broken(const ImportResult<Skin>& r, const std::string& message) {
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error(), ImportFailure(skin_broken_error(message)));
    EXPECT_FALSE(fs::exists(scratch_)) << message;
  }

  fs::path root_;
  fs::path scratch_;
};

TEST_F(PackageTest, ReadsAMinimalPackageAndRemovesTheFolder) {
  auto r = read(make_zip(
      {{"skin.json", manifest(arrow(R"(["arrow/0.png"])"))}, {"arrow/0.png", png_of(32)}}));
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_EQ(r->name, "A");
  ASSERT_EQ(r->states.size(), 1u);
  const StateData& s = r->states.at(CursorRole::kArrow);
  // The manifest gives no frameMs, so this is the default.
  EXPECT_EQ(s.frame_ms, 100u);
  EXPECT_EQ(s.hotspot, (Hotspot{0, 0}));
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0], solid(32));
  EXPECT_FALSE(fs::exists(scratch_));
}

TEST_F(PackageTest, FormatFrameTimeAndMetadata) {
  const std::string png = png_of(16);
  auto with = [&](const std::string& json) {
    return read(make_zip({{"skin.json", json}, {"arrow/0.png", png}}));
  };
  // The states are empty as well, but the newer format must be reported first: such a manifest may
  // follow rules this reader does not know.
  auto newer = with(R"({"format":2,"name":"A","states":{}})");
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error(), ImportFailure(newer_format_error(2)));
  EXPECT_EQ(newer.error().what(), "this skin needs a newer version of the app (format 2)");
  EXPECT_TRUE(
      with(
          R"({"format":0,"name":"A","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[0,0]}}})")
          .has_value());

  // Times are clamped to 16..5000 ms instead of refused: 5 becomes 16, 100000 becomes 5000, and 40
  // stays.
  for (auto [in, out] : {std::pair{5u, 16u}, std::pair{100000u, 5000u}, std::pair{40u, 40u}}) {
    auto r = with(manifest(arrow(R"(["arrow/0.png"])", R"(,"frameMs":)" + std::to_string(in))));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->states.at(CursorRole::kArrow).frame_ms, out);
  }

  // Text is cleaned rather than rejected. Control characters vanish, CRLF becomes LF and the ends
  // are trimmed, so "\r\nBo\r\nb" turns into "Bo\nb". Tags left empty are dropped, and so are the
  // blank "en" name and the one under the malformed locale key zh_CN.
  auto meta = with(
      R"({"format":1,"name":"  N\u0007ame\t","author":"\r\nBo\r\nb","description":" d ","tags":[" x ","","\u0001","y"],)"
      R"("names":{"zh-CN":"名","zh_CN":"x","en":"  "},"descriptions":{"ja":"説明"},"cover":null,"extra":[1],)"
      R"("states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[3,4],"frameMs":50}}})");
  ASSERT_TRUE(meta.has_value()) << meta.error().what();
  EXPECT_EQ(meta->name, "Name");
  EXPECT_EQ(meta->author, "Bo\nb");
  EXPECT_EQ(meta->description, "d");
  EXPECT_EQ(meta->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(meta->names, (std::map<std::string, std::string>{{"zh-CN", "名"}}));
  EXPECT_EQ(meta->descriptions, (std::map<std::string, std::string>{{"ja", "説明"}}));
  EXPECT_EQ(meta->states.at(CursorRole::kArrow).hotspot, (Hotspot{3, 4}));

  // Once trimmed nothing is left, which gives the same error as a blank name elsewhere, not a
  // broken-package error.
  auto blank = with(
      R"({"format":1,"name":" \t ","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[0,0]}}})");
  EXPECT_EQ(blank.error(), ImportFailure(name_empty_error()));
}

TEST_F(PackageTest, UnknownStateKeysAreSkipped) {
  const std::string png = png_of(16);
  // "Arrow" is not a role key, so the state is dropped and the skin then lacks its required arrow.
  auto only = read(
      make_zip({{"skin.json", manifest(R"({"Arrow":{"frames":["arrow/0.png"],"hotspot":[0,0]}})")},
                {"arrow/0.png", png}}));
  EXPECT_EQ(only.error(), ImportFailure(arrow_required_error()));

  // The skipped state lists x.jpg, which would be refused under a known key; success shows that
  // skipped states are not checked further.
  auto both = read(make_zip(
      {{"skin.json",
        manifest(
            R"({"Arrow":{"frames":["x.jpg"],"hotspot":[0,0]},"arrow":{"frames":["arrow/0.png"],"hotspot":[0,0]}})")},
       {"arrow/0.png", png}}));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->states.size(), 1u);
}

TEST_F(PackageTest, UnsafeEntriesAreNotExtracted) {
  const std::string png = png_of(16);
  struct Row {
    std::string entry;
    std::string message;
  };
  // Every row's entry really is in the archive. Just the first breaks the path rules; the other
  // names pass those but are not extracted, for depth, letter case, characters or the lack of a
  // folder, and so count as missing.
  const Row rows[] = {
      {"../evil.png", "bad path in skin: ../evil.png"},
      {"a/b/c.png", "missing file: a/b/c.png"},
      {"a\\b.png", "missing file: a\\b.png"},
      {"Arrow/0.PNG", "missing file: Arrow/0.PNG"},
      {"ar row/0.png", "missing file: ar row/0.png"},
      {"arrow.png", "missing file: arrow.png"},
  };
  for (const Row& r : rows) {
    // The braces make a one-element array, and dump() escapes the backslash in a\b.png so the
    // manifest stays valid JSON.
    nlohmann::json frames = {r.entry};
    auto result = read(make_zip({{"skin.json", manifest(arrow(frames.dump()))}, {r.entry, png}}));
    expect_broken(result, r.message);
  }
  // scratch_ is root_/tmp/edit-1, so an extracted ../evil.png would have landed exactly here.
  EXPECT_FALSE(fs::exists(root_ / "tmp" / "evil.png"));
}

TEST_F(PackageTest, FramePathRules) {
  const std::string png = png_of(16);
  struct Row {
    std::string path;
    std::string message;
  };
  // "arrow/0" is absent from the archive yet reports its extension, so that rule runs before the
  // file is looked up. Paths must be relative, without dot parts, empty parts or a drive prefix,
  // even where they would resolve to arrow/0.png.
  const Row rows[] = {
      {"arrow/0.jpg", "only PNG frames are allowed: arrow/0.jpg"},
      {"arrow/0", "only PNG frames are allowed: arrow/0"},
      {"/arrow/0.png", "bad path in skin: /arrow/0.png"},
      {"./arrow/0.png", "bad path in skin: ./arrow/0.png"},
      {"arrow/../arrow/0.png", "bad path in skin: arrow/../arrow/0.png"},
      {"C:/arrow/0.png", "bad path in skin: C:/arrow/0.png"},
      {"arrow//0.png", "bad path in skin: arrow//0.png"},
      {"arrow/1.png", "missing file: arrow/1.png"},
      {"arrow", "only PNG frames are allowed: arrow"},
      {"x.png", "missing file: x.png"},  // x.png/0.png is never named, so never extracted
  };
  for (const Row& r : rows) {
    nlohmann::json frames = {r.path};
    auto result = read(make_zip({{"skin.json", manifest(arrow(frames.dump()))},
                                 {"arrow/0.jpg", png},
                                 {"arrow/0.png", png},
                                 {"x.png/0.png", png}}));
    expect_broken(result, r.message);
  }
  // A folder made by an entry extracted earlier is not a frame.
  expect_broken(read(make_zip({{"skin.json", manifest(arrow(R"(["x.png/0.png","x.png"])"))},
                               {"x.png/0.png", png}})),
                "not a regular file: x.png");
  // The extension is compared ignoring case; the file must still exist under that name.
  expect_broken(
      read(make_zip({{"skin.json", manifest(arrow(R"(["arrow/0.PNG"])"))}, {"arrow/0.png", png}})),
      "missing file: arrow/0.PNG");
}

TEST_F(PackageTest, FrameCountsImagesAndValidation) {
  // Neither archive contains arrow/0.png, so the count has to be checked before the frames are
  // looked for.
  std::vector<std::string> thirty(30, "arrow/0.png");
  expect_broken(read(make_zip({{"skin.json", manifest(arrow(nlohmann::json(thirty).dump()))}})),
                "arrow: frame count must be 1–24");
  expect_broken(read(make_zip({{"skin.json", manifest(arrow("[]"))}})),
                "arrow: frame count must be 1–24");

  // The decoder refuses 300 pixels a side, and its text gets the frame path in front. The rest of
  // that text is left open because it comes from the decoder.
  auto big = read(make_zip(
      {{"skin.json", manifest(arrow(R"(["arrow/0.png"])"))}, {"arrow/0.png", png_of(300)}}));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().error.key, "skin.broken");
  EXPECT_TRUE(big.error().what().starts_with("arrow/0.png: image: ")) << big.error().what();

  auto garbage = read(make_zip(
      {{"skin.json", manifest(arrow(R"(["arrow/0.png"])"))}, {"arrow/0.png", "not a png"}}));
  EXPECT_TRUE(garbage.error().what().starts_with("arrow/0.png: image: ")) << garbage.error().what();

  // A 12-pixel image decodes well and fails later, in the skin's own validation, which adds the
  // state instead of the path.
  auto small = read(make_zip(
      {{"skin.json", manifest(arrow(R"(["arrow/0.png"])"))}, {"arrow/0.png", png_of(12)}}));
  EXPECT_EQ(small.error(), ImportFailure(with_param(image_size_error(12), "state", "arrow")));

  // Valid hotspot coordinates in a 16-pixel image run from 0 to 15, so 16 is one too far.
  auto hot = read(make_zip(
      {{"skin.json",
        R"({"format":1,"name":"A","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[16,0]}}})"},
       {"arrow/0.png", png_of(16)}}));
  EXPECT_EQ(hot.error(), ImportFailure(with_param(hotspot_error(16, 0, 16), "state", "arrow")));
  EXPECT_FALSE(fs::exists(scratch_));
}

TEST_F(PackageTest, ManifestProblems) {
  const std::string png = png_of(16);
  auto with_json = [&](const std::string& json) {
    return read(make_zip({{"skin.json", json}, {"arrow/0.png", png}}));
  };
  expect_broken(read(make_zip({{"arrow/0.png", png}})), "skin.json not found");
  // 65537 is one byte over 64 KiB. The content is blank, and the size is reported rather than a
  // JSON error.
  expect_broken(read(make_zip({{"skin.json", std::string(65'537, ' ')}})),
                "skin.json is missing or too large");
  // Entries are extracted only once the manifest names them, so no folder can stand in
  // the manifest's place.
  expect_broken(read(make_zip({{"skin.json/a.png", png}})), "skin.json not found");

  // contains is a fragment, since the full message may include the JSON parser's own wording.
  struct Row {
    std::string json;
    std::string contains;
  };
  const std::string good_state = R"("arrow":{"frames":["arrow/0.png"],"hotspot":[0,0]})";
  // Duplicate keys fail at the top level and inside a state. The number 4294967296 is 2^32, one
  // more than an unsigned 32-bit format can hold, and 1e300 likewise exceeds a coordinate. The
  // last row carries a raw FF byte, which is not valid UTF-8.
  const Row rows[] = {
      {R"({"format":1,"name":"A","name":"B","states":{)" + good_state + "}}",
       "duplicate key \"name\""},
      {R"({"format":1,"name":"A","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[0,0],"hotspot":[1,1]}}})",
       "duplicate key \"hotspot\""},
      {R"({"format":1,"states":{)" + good_state + "}}", "missing key \"name\""},
      {R"({"name":"A","states":{)" + good_state + "}}", "missing key \"format\""},
      {R"({"format":1,"name":"A"})", "missing key \"states\""},
      {R"({"format":1,"name":"A","states":{"arrow":{"hotspot":[0,0]}}})",
       "missing key \"states.arrow.frames\""},
      {R"({"format":-1,"name":"A","states":{}})", "format"},
      {R"({"format":1.5,"name":"A","states":{}})", "format"},
      {R"({"format":4294967296,"name":"A","states":{}})", "format"},
      {R"({"format":1,"name":7,"states":{}})", "name"},
      {R"({"format":1,"name":"A","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[0]}}})",
       "hotspot"},
      {R"({"format":1,"name":"A","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[0,1e300]}}})",
       "hotspot"},
      {R"({"format":1,"name":"A","states":{"arrow":{"frames":["arrow/0.png"],"hotspot":[0,0],"frameMs":-5}}})",
       "frameMs"},
      {R"({"format":1,"name":"A","cover":3,"states":{}})", "cover"},
      {R"([1,2])", "expected an object"},
      {R"({"format":1,)", "json: "},
      {"{\"format\":1,\"name\":\"\xff\",\"states\":{}}", "json: "},
  };
  for (const Row& r : rows) {
    auto result = with_json(r.json);
    ASSERT_FALSE(result.has_value()) << r.json;
    EXPECT_EQ(result.error().error.key, "skin.broken") << r.json;
    // Syntax errors and wrong types share this prefix and the skin.broken key, so callers see one
    // kind of failure for a bad manifest.
    EXPECT_TRUE(result.error().what().starts_with("json: ")) << result.error().what();
    EXPECT_NE(result.error().what().find(r.contains), std::string::npos)
        << r.json << " -> " << result.error().what();
  }

  // In the states map the last of equal keys counts; it is not a record.
  auto last = with_json(
      R"({"format":1,"name":"A","states":{"arrow":{"frames":["x.jpg"],"hotspot":[0,0]},)" +
      good_state + "}}");
  // The first arrow lists x.jpg, which would be refused, so success proves the second replaced it.
  ASSERT_TRUE(last.has_value()) << last.error().what();
}

TEST_F(PackageTest, ZipLevelFailures) {
  auto not_zip = read(Bytes{'h', 'e', 'l', 'l', 'o'});
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error().kind, ImportFailure::Kind::kCursor);
  EXPECT_TRUE(not_zip.error().what().starts_with("zip: ")) << not_zip.error().what();
  EXPECT_FALSE(fs::exists(scratch_));

  std::vector<Entry> many;
  // There is no skin.json among the 601, so the count must be checked before the manifest is
  // looked for.
  for (int i = 0; i < 601; ++i) many.push_back({"x" + std::to_string(i), ""});
  auto too_many = read(make_zip(many));
  EXPECT_EQ(too_many.error(), ImportFailure::Message("too many files in the set"));
  EXPECT_FALSE(fs::exists(scratch_));
  many.pop_back();
  many.push_back({"skin.json", manifest(arrow(R"(["arrow/0.png"])"))});
  many.push_back({"arrow/0.png", png_of(16)});
  // 601 less one, plus the manifest and its frame, makes 602; dropping two more gives 600.
  many.erase(many.begin(), many.begin() + 2);
  EXPECT_TRUE(read(make_zip(many)).has_value());  // exactly 600 entries

  // One byte more than 2 MiB. Zeros compress well, so the archive itself stays far below the
  // package limit.
  const std::string big(2'097'153, '\0');
  auto big_entry = read(
      make_zip({{"skin.json", manifest(arrow(R"(["arrow/big.png"])"))}, {"arrow/big.png", big}}));
  EXPECT_EQ(big_entry.error(), ImportFailure::Message("arrow/big.png is too large"));
  EXPECT_FALSE(fs::exists(scratch_));
  // Only entries the manifest names are extracted and checked; others may be large, even
  // under names that could be extracted.
  auto big_other = read(make_zip({{"notes.txt", big},
                                  {"skin.json", manifest(arrow(R"(["arrow/0.png"])"))},
                                  {"arrow/0.png", png_of(16)},
                                  {"arrow/big.png", big}}));
  EXPECT_TRUE(big_other.has_value()) << big_other.error().what();
}

TEST_F(PackageTest, OversizedPackageLeavesTheFolderAlone) {
  fs::create_directories(scratch_);
  // This marker shows whether the folder was cleared.
  std::ofstream(scratch_ / "keep") << "x";
  // One byte more than 40 MiB. The size is checked before anything touches the scratch folder;
  // otherwise the marker would be lost.
  auto r = read(Bytes(41'943'041, 0));
  EXPECT_EQ(r.error(), ImportFailure::Message("the set is too large"));
  EXPECT_TRUE(fs::exists(scratch_ / "keep"));
}

TEST_F(PackageTest, StaleScratchContentIsClearedAndCreationFailureIsIo) {
  fs::create_directories(scratch_ / "arrow");
  std::ofstream(scratch_ / "arrow" / "0.png") << png_of(16);  // a leftover must not count
  auto r = read(make_zip({{"skin.json", manifest(arrow(R"(["arrow/0.png"])"))}}));
  expect_broken(r, "missing file: arrow/0.png");

  // A regular file stands where the parent folder should be, so the scratch folder cannot be
  // created whatever the archive holds.
  std::ofstream(root_ / "file") << "x";
  auto io = read_skin_set(make_zip({{"skin.json", "{}"}}), root_ / "file" / "sub");
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind, ImportFailure::Kind::kIo);
}

// A zip whose single deflated entry declares `declared` bytes but inflates to `data`.
// With crc_xor, the stored checksum is wrong.
Bytes lying_zip(const std::string& name, const std::string& data, std::uint32_t declared,
                std::uint32_t crc_xor = 0) {
  // compressBound covers the worst case and the extra 64 bytes give headroom, so a single deflate
  // call with Z_FINISH can complete.
  std::string packed(compressBound(data.size()) + 64, '\0');
  z_stream zs{};
  // Negative window bits produce raw deflate data without a zlib header or trailer, which is what
  // a zip entry stores.
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  deflate(&zs, Z_FINISH);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  // Taken over the uncompressed data, as zip requires. A crc_xor of 1 flips the lowest bit, enough
  // to make the check fail after inflating.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())) ^
      crc_xor);

  Bytes out;
  // Zip numbers are little-endian; u32 is two of these, low half first.
  auto u16 = [&](std::uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Writes the local header or, with central set, the directory record. The shared fields have the
  // same order; the directory record adds one 16-bit field in front and 14 bytes before the name.
  // One lambda for both keeps the declared size and checksum identical, so the headers agree with
  // each other and contradict only the data.
  auto header = [&](bool central) {
    u32(central ? 0x02014b50 : 0x04034b50);
    if (central) u16(20);
    u16(20);
    u16(0);
    u16(8);
    u16(0);
    u16(0x21);
    u32(crc);
    u32(static_cast<std::uint32_t>(packed.size()));
    u32(declared);
    u16(static_cast<std::uint32_t>(name.size()));
    u16(0);
    if (central) {
      u16(0);
      u16(0);
      u16(0);
      u32(0);
      u32(0);  // local header offset
    }
    out.insert(out.end(), name.begin(), name.end());
  };
  header(false);
  out.insert(out.end(), packed.begin(), packed.end());
  // The end record needs this offset, so it is taken after the packed data and before the
  // directory record is written.
  const auto central_at = static_cast<std::uint32_t>(out.size());
  header(true);
  // Measured before the end record is appended, since that must not count as part of the
  // directory.
  const auto central_size = static_cast<std::uint32_t>(out.size()) - central_at;
  u32(0x06054b50);
  u16(0);
  u16(0);
  // The entry count appears twice, for this disk and for the whole archive; both are 1.
  u16(1);
  u16(1);
  u32(central_size);
  u32(central_at);
  u16(0);
  return out;
}

TEST_F(PackageTest, EntryLimitCountsInflatedBytesNotDeclaredOnes) {
  // Three million equal bytes pack into a tiny archive that declares 100, so neither the package
  // size nor the declared size gives it away. The copy has to count what it inflates and stop past
  // 2 MiB.
  auto r = read(lying_zip("skin.json", std::string(3'000'000, 'a'), 100));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ImportFailure::Message("skin.json is too large"));
  EXPECT_FALSE(fs::exists(scratch_));
}

TEST_F(PackageTest, AnEntryDamagedWhileCopiedIsAnIoFailure) {
  const std::string json = manifest(arrow(R"(["arrow/0.png"])"));
  // The declared size is true here and only the checksum is off, so the damage appears while the
  // entry is read.
  auto r = read(lying_zip("skin.json", json, static_cast<std::uint32_t>(json.size()), 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ImportFailure::Kind::kIo);
  EXPECT_TRUE(r.error().what().starts_with("zip: ")) << r.error().what();
  EXPECT_FALSE(fs::exists(scratch_));
  // The same entry with its true checksum gets as far as the missing frame.
  expect_broken(read(lying_zip("skin.json", json, static_cast<std::uint32_t>(json.size()))),
                "missing file: arrow/0.png");
}

// A valid 16-pixel PNG padded with an ancillary chunk to exactly `size` bytes.
std::string padded_png(std::size_t size) {
  std::string png = png_of(16);
  // A PNG chunk has 12 bytes around its data: length, type and checksum, 4 each. size must be at
  // least that much above the plain image, or this unsigned subtraction wraps.
  const std::size_t pad = size - png.size() - 12;
  std::string chunk;
  // PNG numbers are big-endian, the reverse of the zip writer above.
  auto be32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  be32(static_cast<std::uint32_t>(pad));
  // The lowercase first letter marks the chunk as ancillary, so decoders may skip an unknown type.
  // The checksum covers type and data but not the length, hence this separate string.
  const std::string body = "skIp" + std::string(pad, 'p');
  chunk += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  // The signature takes 8 bytes and IHDR 25 (4 + 4 + 13 + 4), which makes 33.
  png.insert(33, chunk);  // after the signature and IHDR
  return png;
}

TEST_F(PackageTest, FrameBytesAreCountedAgainEachTimeAFileIsListed) {
  const std::string png = padded_png(2'097'152);
  // Makes sure the padded file decodes at all, so that the refusals below can only come from size
  // limits.
  ASSERT_TRUE(decode_image_limited(
                  std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), 256)
                  .has_value());
  nlohmann::json states = nlohmann::json::object();
  // 21 roles with 24 listings of the same 2 MiB file come to 1008 MiB of frame bytes, although the
  // archive stores the file once and packs it small.
  for (CursorRole role : kAllRoles) {
    states[std::string(role_key(role))] = {{"frames", std::vector<std::string>(24, "arrow/0.png")},
                                           {"hotspot", {0, 0}}};
  }
  nlohmann::json m = {{"format", 1}, {"name", "A"}, {"states", states}};
  expect_broken(read(make_zip({{"skin.json", m.dump()}, {"arrow/0.png", png}})),
                "skin is too large");

  // 20 listings (40 MiB) are still allowed.
  nlohmann::json twenty = {
      {"format", 1},
      {"name", "A"},
      {"states",
       {{"arrow",
         {{"frames", std::vector<std::string>(20, "arrow/0.png")}, {"hotspot", {0, 0}}}}}}};
  EXPECT_TRUE(read(make_zip({{"skin.json", twenty.dump()}, {"arrow/0.png", png}})).has_value());

  // One byte over the entry limit is refused while extracting.
  auto over = read(make_zip({{"skin.json", manifest(arrow(R"(["arrow/0.png"])"))},
                             {"arrow/0.png", padded_png(2'097'153)}}));
  EXPECT_EQ(over.error(), ImportFailure::Message("arrow/0.png is too large"));
}

TEST(ManifestJson, WriterOrderAndRoundTrip) {
  Manifest m;
  m.name = "N";
  m.states["arrow"] = StateEntry{{"arrow/0.png"}, {1, 2}, 100};
  // Manifest states are keyed by text, so appStarting is written before arrow, while the role
  // order has arrow first.
  m.states["appStarting"] = StateEntry{{"appStarting/0.png", "appStarting/1.png"}, {0, 0}, 40};
  // The optional fields are still empty and are left out altogether, not written as empty values.
  EXPECT_EQ(
      write_manifest(m),
      R"({"format":1,"name":"N","states":{"appStarting":{"frames":["appStarting/0.png","appStarting/1.png"],)"
      R"("hotspot":[0,0],"frameMs":40},"arrow":{"frames":["arrow/0.png"],"hotspot":[1,2],"frameMs":100}}})");
  m.author = "a";
  m.description = "d";
  m.tags = {"t"};
  m.names = {{"en", "n"}};
  m.descriptions = {{"en", "d"}};
  const std::string full = write_manifest(m);
  EXPECT_TRUE(full.starts_with(
      R"({"format":1,"name":"N","author":"a","description":"d","tags":["t"],"names":{"en":"n"},"descriptions":{"en":"d"},"states":)"))
      << full;
  // Reading the full text back must restore every field set above, which guards the writer and the
  // parser against drifting apart.
  EXPECT_EQ(parse_manifest(full), m);
}

TEST(DecodeImageLimited, ColourTypesBecomeRgba8) {
  // The sample images are made by a Python script that needs PIL; without it the test is skipped,
  // not failed.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Debian's python3-pil is not installed";
  }
  const fs::path dir = fs::temp_directory_path() / ("skin-pngs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The script gets the folder as its argument and must leave a .png and a .rgba file with the
  // expected raw pixels for each name in the loop.
  const std::string cmd = std::string("/usr/bin/python3 ") + LUMETTO_SOURCE_DIR +
                          "/libs/skin-core/tests/package/make_pngs.py " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name :
       {"rgba", "rgb", "gray", "gray_alpha", "palette", "palette_trns", "rgba16"}) {
    const Bytes png = read_file(dir / (std::string(name) + ".png"));
    const Bytes expected = read_file(dir / (std::string(name) + ".rgba"));
    auto frame = decode_image_limited(png, 256);
    ASSERT_TRUE(frame.has_value()) << name << ": " << frame.error().what();
    EXPECT_EQ(frame->pixels, expected) << name;
  }
  const Bytes rgba = read_file(dir / "rgba.png");  // 19 x 7
  // The longer side, 19, is what counts: a limit of 18 fails and 19 passes.
  auto side = decode_image_limited(rgba, 18);
  ASSERT_FALSE(side.has_value());
  EXPECT_TRUE(side.error().what().starts_with("image: ")) << side.error().what();
  EXPECT_TRUE(decode_image_limited(rgba, 19).has_value());
  // The decoded image takes 19 * 7 * 4 = 532 bytes, so this memory limit is one byte short.
  auto memory = decode_image_limited(rgba, 256, 19 * 7 * 4 - 1);
  ASSERT_FALSE(memory.has_value());
  EXPECT_TRUE(memory.error().what().starts_with("image: "));
  // Forty bytes still include the whole size header, so the failure comes from the truncated
  // chunks after it.
  EXPECT_FALSE(decode_image_limited(Bytes(rgba.begin(), rgba.begin() + 40), 256).has_value());
  fs::remove_all(dir);
}

TEST(ContentHash, OnlyStatesAreHashed) {
  // An independently computed digest of one 16 x 16 black arrow and two white wait frames.
  Skin a;
  a.name = "one";
  StateData arrow_state{{solid(16, 0)}, {1, 2}, 100};
  StateData wait_state{{solid(16, 255), solid(16, 255)}, {0, 0}, 16};
  // Wait is stored before arrow on purpose: the map sorts by role, so insertion order cannot
  // affect the digest.
  a.states[CursorRole::kWait] = wait_state;
  a.states[CursorRole::kArrow] = arrow_state;
  const auto digest = skin_content_hash(a);
  std::string hex;
  for (auto b : digest) {
    char buf[3];
    // The padding keeps a leading zero, so a byte of 5 prints as 05 and the text stays two digits
    // a byte.
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  EXPECT_EQ(hex, "a68b6a8f765b3ddec81be55bec9e8ba81c4566b61afd4ef41cea51b5b569e864");

  Skin b = a;
  b.name = "two";
  b.tags = {"x"};
  b.names = {{"en", "e"}};
  // Renaming, tagging or translating a skin leaves its hash unchanged, so it identifies the
  // cursors and not their labels.
  EXPECT_EQ(skin_content_hash(b), digest);
  // Moving the hotspot from x = 1 to 2 is enough to change the digest, with the pixels untouched.
  b.states[CursorRole::kArrow].hotspot.x = 2;
  EXPECT_NE(skin_content_hash(b), digest);

  // A skin without states still gets a full digest; its first and last bytes are compared.
  const auto empty = skin_content_hash(Skin{});
  EXPECT_EQ(empty[0], 0xe3);
  EXPECT_EQ(empty[31], 0x55);
}

}  // namespace
}  // namespace skin
