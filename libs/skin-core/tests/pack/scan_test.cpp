#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures/pack_fixtures.h"
#include "skin/import.h"
#include "skin/pack.h"

namespace skin {
namespace {

using pack_fixtures::file;

// Keeps the data of inputs alive for the scan.
struct Pack {
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<PackInput> inputs;

  Pack& add(std::string name, std::vector<std::uint8_t> bytes) {
    data.push_back(std::move(bytes));
    names.push_back(std::move(name));
    return *this;
  }
  Pack& add(std::string name, const std::string& text) {
    return add(std::move(name), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  ImportResult<PackScan> scan() {
    inputs.clear();
    for (std::size_t i = 0; i < data.size(); ++i) inputs.push_back(PackInput{names[i], data[i]});
    return import_pack(inputs);
  }
  std::vector<std::string> names;
};

ImportResult<PackScan> scan_zip(const std::string& fixture) {
  return Pack().add("pack.zip", file(fixture)).scan();
}

ImportError import_failure(const ImportResult<PackScan>& r) {
  EXPECT_FALSE(r.has_value());
  if (r.has_value()) return {};
  EXPECT_TRUE(r.error().is_import()) << r.error().what();
  return r.error().error;
}

std::vector<std::string> file_names(const PackScan& s) {
  std::vector<std::string> out;
  for (const PackFile& f : s.files) out.push_back(f.name);
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(pack_fixtures::dir().empty()); }
};

TEST_F(ScanTest, NothingToImport) {
  ImportError e = import_failure(import_pack({}));
  EXPECT_EQ(e.key, "import.noCursors");
  EXPECT_EQ(e.message, "no cursor files (.cur / .ani / .png / .gif / .cape) found");
  EXPECT_EQ(e.params.at("files"), "");

  e = import_failure(Pack().add("readme.txt", "x").scan());
  EXPECT_EQ(e.params.at("files"), "readme.txt");

  Pack seven;
  for (int i = 1; i <= 7; ++i) seven.add("dir/" + std::to_string(i) + ".txt", "x");
  seven.add("._junk.txt", "x");  // junk is never listed
  e = import_failure(seven.scan());
  EXPECT_EQ(e.params.at("files"), "1.txt, 2.txt, 3.txt, 4.txt, 5.txt");

  e = import_failure(Pack().add("notes.txt", "x").add("set.rar", "x").add("b.7z", "x").scan());
  EXPECT_EQ(e.key, "import.archive");
  EXPECT_EQ(e.message, "archives other than .zip are not supported; extract it first");
  EXPECT_EQ(e.params.at("name"), "set.rar");
}

TEST_F(ScanTest, ZipEntryCount) {
  auto ok = scan_zip("entries_256.zip");
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  EXPECT_EQ(ok->files.size(), 1u);
  EXPECT_EQ(ok->ignored.size(), 255u);

  ImportError e = import_failure(scan_zip("entries_257.zip"));
  EXPECT_EQ(e.key, "import.tooManyFiles");
  EXPECT_EQ(e.params, (std::map<std::string, std::string>{{"max", "256"}, {"name", "pack.zip"}}));
}

TEST_F(ScanTest, ZipSizeLimits) {
  auto exact = scan_zip("entry_exact_32.zip");
  ASSERT_TRUE(exact.has_value()) << exact.error().what();
  EXPECT_EQ(exact->files.size(), 2u);

  ImportError e = import_failure(scan_zip("entry_over_32.zip"));
  EXPECT_EQ(e.key, "import.tooLarge");
  EXPECT_EQ(e.message, "file is larger than 32 MB");
  EXPECT_EQ(e.params, (std::map<std::string, std::string>{{"mb", "32"}, {"name", "big.png"}}));

  // 5 x 32 MiB of accepted entries is exactly the limit; a 100 MiB video is never read.
  auto total = scan_zip("total_exact_160.zip");
  ASSERT_TRUE(total.has_value()) << total.error().what();
  EXPECT_EQ(total->files.size(), 5u);
  EXPECT_EQ(total->ignored, std::vector<std::string>{"video.mp4"});

  e = import_failure(scan_zip("total_over_160.zip"));
  EXPECT_EQ(e.key, "import.zipTooLarge");
  EXPECT_EQ(e.message, "the zip is too large once unpacked");
  EXPECT_EQ(e.params, (std::map<std::string, std::string>{{"mb", "160"}, {"name", "pack.zip"}}));
}

// Headers that understate the sizes do not get past the limits: the inflated bytes count.
TEST_F(ScanTest, LyingSizesMeetTheSameLimits) {
  ImportError e = import_failure(scan_zip("lying_entry.zip"));
  EXPECT_EQ(e.key, "import.tooLarge");
  EXPECT_EQ(e.params.at("name"), "big.cur");

  e = import_failure(scan_zip("lying_total.zip"));
  EXPECT_EQ(e.key, "import.zipTooLarge");
  EXPECT_EQ(e.params.at("name"), "pack.zip");
}

TEST_F(ScanTest, NotAZip) {
  ImportError e = import_failure(Pack().add("dir/Neon.ZIP", file("not_a_zip.zip")).scan());
  EXPECT_EQ(e.key, "import.badZip");
  EXPECT_TRUE(e.message.starts_with("not a zip file: ")) << e.message;
  EXPECT_EQ(e.params, (std::map<std::string, std::string>{{"name", "Neon.ZIP"}}));
}

TEST_F(ScanTest, JunkFoldersAndNestedZips) {
  auto s = scan_zip("junk.zip");
  ASSERT_TRUE(s.has_value()) << s.error().what();
  EXPECT_EQ(file_names(*s), std::vector<std::string>{"Neon/arrow.cur"});
  // The zip inside is not opened; folders and junk leave no trace.
  EXPECT_EQ(s->ignored, (std::vector<std::string>{"inner.zip", "notes.txt"}));
  EXPECT_EQ(s->name, "Neon");
  ASSERT_EQ(s->proposal.size(), 1u);
  EXPECT_EQ(s->proposal[0], (PackProposal{0, CursorRole::kArrow, Via::kName}));
}

TEST_F(ScanTest, GbkNamesDecodeLikeUtf8Names) {
  for (const char* fixture : {"gbk_names.zip", "utf8_names.zip"}) {
    SCOPED_TRACE(fixture);
    auto s = scan_zip(fixture);
    ASSERT_TRUE(s.has_value()) << s.error().what();
    EXPECT_EQ(file_names(*s), (std::vector<std::string>{"霓虹/正常选择.cur", "霓虹/帮助.cur"}));
    EXPECT_EQ(s->name, "霓虹");
    EXPECT_EQ(s->proposal, (std::vector<PackProposal>{{0, CursorRole::kArrow, Via::kName},
                                                      {1, CursorRole::kHelp, Via::kName}}));
    EXPECT_TRUE(s->files[0].decoded());
  }
  // The ASCII name of the GBK archive is still read as it is.
  EXPECT_EQ(scan_zip("gbk_names.zip")->ignored, std::vector<std::string>{"readme.txt"});
}

TEST_F(ScanTest, OneGbkNameMakesTheWholeArchiveGbk) {
  auto s = scan_zip("mixed_names.zip");
  ASSERT_TRUE(s.has_value()) << s.error().what();
  // The UTF-8 bytes C3 A9 of "é" read as GBK are 茅.
  EXPECT_EQ(file_names(*s), (std::vector<std::string>{"正常.cur", "茅.cur"}));
  EXPECT_EQ(s->proposal, (std::vector<PackProposal>{{0, CursorRole::kArrow, Via::kName}}));
}

TEST_F(ScanTest, UnreadableEntryIsAnIoFailure) {
  auto s = scan_zip("bad_crc.zip");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, ImportFailure::Kind::kIo);
  EXPECT_EQ(to_import_error(s.error()).key, "generic");
}

TEST_F(ScanTest, ProposalsByInfThenByName) {
  auto s = scan_zip("inf_pack.zip");
  ASSERT_TRUE(s.has_value()) << s.error().what();
  EXPECT_EQ(file_names(*s),
            (std::vector<std::string>{"Neon/arrow-alt.cur", "Neon/Help Select.cur", "Neon/忙.ani",
                                      "Neon/Link Select.cur", "Neon/正常选择.ani"}));
  // The .inf names arrow (its cursor line), help and wait; the name Link Select gives hand;
  // 正常选择 also means arrow, which the .inf already gave away.
  EXPECT_EQ(s->proposal, (std::vector<PackProposal>{{0, CursorRole::kArrow, Via::kInf},
                                                    {1, CursorRole::kHelp, Via::kInf},
                                                    {2, CursorRole::kWait, Via::kInf},
                                                    {3, CursorRole::kHand, Via::kName}}));
  EXPECT_EQ(s->name, "霓虹 光标");
  EXPECT_TRUE(s->ignored.empty());
}

TEST_F(ScanTest, InfBeatsNameForTheSameFile) {
  const std::string inf =
      "[R]\nHKCU,Control Panel\\Cursors,Help,0,ARROW.CUR\n"
      "HKCU,Control Panel\\Cursors,Hand,0,missing.cur\n[Strings]\nscheme_name=\"  \"\n";
  auto s = Pack()
               .add("Neon/a.inf", inf)
               .add("Neon/b.inf", "[Strings]\nscheme_name=Other")  // only the first is read
               .add("Neon/arrow.cur", file("arrow.cur"))
               .add("x/arrow.cur", file("arrow.cur"))
               .scan();
  ASSERT_TRUE(s.has_value()) << s.error().what();
  // The first arrow.cur goes to help by the .inf and is not looked at for arrow; the
  // second one then gets arrow by its name.
  EXPECT_EQ(s->proposal, (std::vector<PackProposal>{{1, CursorRole::kArrow, Via::kName},
                                                    {0, CursorRole::kHelp, Via::kInf}}));
  EXPECT_EQ(s->name, "Neon");  // a blank scheme name does not count
}

// However long a scheme, folder or cape names the pack, the name is cut to the 80 characters
// (not bytes) that a skin's name holds.
TEST_F(ScanTest, PackNamesAreCutToWhatASkinNameHolds) {
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "霓";
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "霓";
  struct Case {
    const char* what;
    Pack pack;
  };
  Case cases[] = {
      {"scheme", Pack()
                     .add("a.inf", "[Strings]\nscheme_name=\"" + huge + "\"\n")
                     .add("arrow.cur", file("arrow.cur"))},
      {"folder", Pack().add(huge + "/arrow.cur", file("arrow.cur"))},
      {"cape", Pack().add("x.cape", file("long_name.cape"))},
  };
  for (auto& c : cases) {
    auto s = c.pack.scan();
    ASSERT_TRUE(s.has_value()) << c.what << ": " << s.error().what();
    EXPECT_EQ(s->name, cut) << c.what;
  }
  auto whole = import_files(file("long_name.cape"), "cape");
  ASSERT_TRUE(whole.has_value()) << whole.error().what();
  EXPECT_EQ(whole->name, cut);
}

TEST_F(ScanTest, FailedFileKeepsItsErrorAndItsRole) {
  auto s = Pack()
               .add("arrow.cur", file("corrupt.cur"))
               .add("normal.cur", file("arrow.cur"))
               .add("._x.cur", file("arrow.cur"))
               .scan();
  ASSERT_TRUE(s.has_value()) << s.error().what();
  ASSERT_EQ(s->files.size(), 3u);  // junk names count as images outside zips
  const auto* error = std::get_if<ImportError>(&s->files[0].content);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->key, "import.badCur");
  EXPECT_TRUE(s->files[1].decoded());
  // arrow went to the corrupt file, so normal.cur is not proposed in its place.
  EXPECT_TRUE(s->proposal.empty());
  EXPECT_EQ(s->name, "Imported");
}

TEST_F(ScanTest, CapeOnlyAndMixedPacks) {
  auto only = Pack().add("set.cape", file("set.cape")).scan();
  ASSERT_TRUE(only.has_value()) << only.error().what();
  EXPECT_EQ(file_names(*only),
            (std::vector<std::string>{"Arrow (.cape)", "Help (.cape)", "Pointing (.cape)"}));
  EXPECT_EQ(only->proposal, (std::vector<PackProposal>{{0, CursorRole::kArrow, Via::kCape},
                                                       {1, CursorRole::kHelp, Via::kCape},
                                                       {2, CursorRole::kHand, Via::kCape}}));
  EXPECT_EQ(only->name, "Cape Set");

  auto mixed = Pack()
                   .add("second.cape", file("second.cape"))
                   .add("Neon/arrow.cur", file("arrow.cur"))
                   .add("set.cape", file("set.cape"))
                   .scan();
  ASSERT_TRUE(mixed.has_value()) << mixed.error().what();
  EXPECT_EQ(file_names(*mixed),
            (std::vector<std::string>{"Neon/arrow.cur", "Arrow (.cape)", "ZoomIn (.cape)",
                                      "Arrow (.cape)", "Help (.cape)", "Pointing (.cape)"}));
  // Images beat capes, an earlier cape beats a later one.
  EXPECT_EQ(mixed->proposal, (std::vector<PackProposal>{{0, CursorRole::kArrow, Via::kName},
                                                        {4, CursorRole::kHelp, Via::kCape},
                                                        {5, CursorRole::kHand, Via::kCape},
                                                        {2, CursorRole::kZoomIn, Via::kCape}}));
  EXPECT_EQ(mixed->name, "Second");  // the first cape's name beats the folder

  // A cape without a name is called Imported, and that still beats the folder.
  auto unnamed =
      Pack().add("Neon/arrow.cur", file("arrow.cur")).add("x.cape", file("noname.cape")).scan();
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error().what();
  EXPECT_EQ(unnamed->name, "Imported");
}

TEST_F(ScanTest, BrokenCapeEndsTheScanNamingIt) {
  ImportError e = import_failure(
      Pack().add("arrow.cur", file("arrow.cur")).add("d/x.cape", file("broken.cape")).scan());
  EXPECT_EQ(e.key, "import.badCape");
  EXPECT_EQ(e.params.at("name"), "x.cape");
}

// Each zip and each file keeps its own limits; one scan also bounds what it holds in all,
// so many zips or many large images cannot exhaust memory.
TEST_F(ScanTest, ScanWideBudgets) {
  Pack zips;
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) zips.add(name, file("total_exact_160.zip"));
  ImportError e = import_failure(zips.scan());
  EXPECT_EQ(e.key, "import.zipTooLarge");
  EXPECT_EQ(e.params.at("name"), "c.zip");

  // 1024 x 1024 cursors decode to 4 MiB each; 64 of them fill the 256 MiB budget.
  Pack images;
  const auto big = file("big_1024.cur");
  for (int i = 0; i < 64; ++i) images.add("set/" + std::to_string(i) + ".cur", big);
  auto fits = images.scan();
  ASSERT_TRUE(fits.has_value()) << fits.error().what();
  EXPECT_EQ(std::get<DecodedCursor>(fits->files[0].content).frames[0].width, 1024u);
  fits = {};
  images.add("set/last.cur", big);
  e = import_failure(images.scan());
  EXPECT_EQ(e.key, "import.zipTooLarge");
  EXPECT_EQ(e.params.at("name"), "last.cur");
}

// Entry names are labels only: a name that climbs out of its folder is listed as it is
// stored and never used as a path.
TEST_F(ScanTest, EntryNamesAreOnlyLabels) {
  auto s = Pack().add("../../evil/arrow.cur", file("arrow.cur")).scan();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->files[0].name, "../../evil/arrow.cur");
  EXPECT_EQ(s->name, "evil");
}

}  // namespace
}  // namespace skin
