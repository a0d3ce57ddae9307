/*
 * Pins down the errors an import can report: the key, the English message and the string
 * parameters each builder produces, compared in full against written-out values. Further tests
 * cover what happens to such an error afterwards, when helpers add parameters to it or when an
 * ImportFailure of another kind is turned into one. A last test fixes which file extensions count
 * as archives other than zip. A changed key, text or parameter therefore has to be changed here as
 * well.
 */
#include "skin/import_error.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

using Params = std::map<std::string, std::string>;

TEST(ImportErrors, BuildersGiveKeyMessageAndParams) {
  struct Row {
    ImportError e;
    std::string key;
    std::string message;
    Params params;
  };
  // Sizes come in as bytes and are shown in whole units of 1,048,576, rounded down: 33,554,432
  // gives 32, and 1,048,575, one byte short of a unit, gives 0. The list of files found stops
  // after five names, so seven names yield "a, b, c, d, e". Some builders put a value into the
  // message only: hotspot_error and newer_format_error return no parameters.
  const Row rows[] = {
      {too_large_error(33'554'432), "import.tooLarge", "file is larger than 32 MB", {{"mb", "32"}}},
      {too_large_error(167'772'160),
       "import.tooLarge",
       "file is larger than 160 MB",
       {{"mb", "160"}}},
      {too_large_error(1'048'575), "import.tooLarge", "file is larger than 0 MB", {{"mb", "0"}}},
      {zip_too_large_error(167'772'160),
       "import.zipTooLarge",
       "the zip is too large once unpacked",
       {{"mb", "160"}}},
      {too_many_files_error(), "import.tooManyFiles", "more than 256 files", {{"max", "256"}}},
      {bad_zip_error("Not a zip archive"),
       "import.badZip",
       "not a zip file: Not a zip archive",
       {}},
      {archive_error(),
       "import.archive",
       "archives other than .zip are not supported; extract it first",
       {}},
      {unsupported_error("bmp"),
       "import.unsupported",
       "unsupported file type .bmp",
       {{"ext", "bmp"}}},
      {no_cursors_error({}),
       "import.noCursors",
       "no cursor files (.cur / .ani / .png / .gif / .cape) found",
       {{"files", ""}}},
      {no_cursors_error({"a", "b", "c", "d", "e", "f", "g"}),
       "import.noCursors",
       "no cursor files (.cur / .ani / .png / .gif / .cape) found",
       {{"files", "a, b, c, d, e"}}},
      {bad_cape_error("not a cape file"), "import.badCape", "not a cape file", {}},
      {bad_ani_error("no anih"),
       "import.badAni",
       "not a valid .ani file (no anih)",
       {{"ext", "ani"}}},
      {ani_bitmap_error(),
       "import.aniBitmap",
       "this .ani stores raw bitmaps, which is not supported",
       {}},
      {file_type_error(keys::kBadCur, "cursor image is corrupt", "ico"),
       "import.badCur",
       "cursor image is corrupt",
       {{"ext", "ico"}}},
      {file_type_error(keys::kBadImage, "GIF has no frames", "gif"),
       "import.badImage",
       "GIF has no frames",
       {{"ext", "gif"}}},
      {empty_image_error("no frames"), "import.emptyImage", "no frames", {}},
      {name_empty_error(), "skin.nameEmpty", "name is empty", {}},
      {arrow_required_error(), "skin.arrowRequired", "the normal (arrow) cursor is required", {}},
      {frame_count_error(30),
       "skin.frameCount",
       "frame count must be 1–24, got 30",
       {{"got", "30"}, {"max", "24"}}},
      {image_size_error(300),
       "skin.imageSize",
       "image size must be 16–256px, got 300px",
       {{"got", "300"}, {"max", "256"}, {"min", "16"}}},
      {frame_shape_error(), "skin.frameShape", "all frames must be the same square size", {}},
      {hotspot_error(32, 0, 32), "skin.hotspot", "hotspot (32, 0) is outside the 32px image", {}},
      {skin_broken_error("skin.json not found"), "skin.broken", "skin.json not found", {}},
      {newer_format_error(2),
       "skin.newerFormat",
       "this skin needs a newer version of the app (format 2)",
       {}},
      {state_empty_error("help"), "draft.stateEmpty", "help is empty", {{"state", "help"}}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.e.key, r.key);
    EXPECT_EQ(r.e.message, r.message);
    // Whole maps are compared, so an extra parameter fails just like a missing one.
    EXPECT_EQ(r.e.params, r.params) << r.key;
  }
}

// with_param overwrites a parameter that is already there, while with_name_param fills in "name"
// only if it is absent. A name set close to the failure thus survives when an outer caller adds
// its own: "a.cur" stays although "b.cur" is offered.
TEST(ImportErrors, ParamsReplaceExceptTheNameHelper) {
  auto e = with_param(import_error(keys::kBadCur, "x"), "name", "a.cur");
  EXPECT_EQ(with_name_param(e, "b.cur").params.at("name"), "a.cur");
  EXPECT_EQ(with_param(e, "name", "b.cur").params.at("name"), "b.cur");
  EXPECT_EQ(with_name_param(import_error(keys::kBadCur, "x"), "c.cur").params.at("name"), "c.cur");
  EXPECT_EQ(with_count_param(e, "got", 7).params.at("got"), "7");
  EXPECT_EQ(with_mb_param(e, 40).params.at("mb"), "40");

  // Only an Import failure is named.
  EXPECT_EQ(with_name_param(ImportFailure(e), "z").error.params.at("name"), "a.cur");
  // A plain message has no parameters to hold a name, so the failure comes back equal to what went
  // in.
  EXPECT_EQ(with_name_param(ImportFailure::Message("m"), "z"), ImportFailure::Message("m"));
}

// A failure that already carries an ImportError gives that error unchanged. The other kinds become
// the key "generic", with their text both as the message and as the "detail" parameter.
TEST(ImportErrors, ToImportErrorCopiesOrWrapsAsGeneric) {
  const ImportError keyed = frame_count_error(30);
  EXPECT_EQ(to_import_error(ImportFailure(keyed)), keyed);

  const ImportFailure others[] = {ImportFailure::Message("no file #7"),
                                  ImportFailure::Cursor("no file #7"),
                                  ImportFailure::Other("no file #7")};
  for (const ImportFailure& f : others) {
    const ImportError g = to_import_error(f);
    EXPECT_EQ(g.key, "generic");
    EXPECT_EQ(g.message, "no file #7");
    EXPECT_EQ(g.params, (Params{{"detail", "no file #7"}}));
  }
  // The text of an Io failure is the error code's own message, which differs between platforms, so
  // the expected value is asked from the same code instead of being spelled out.
  const ImportFailure io = ImportFailure::Io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.what(), std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(to_import_error(io).params.at("detail"), io.what());
}

TEST(ImportErrors, OtherArchivesAreMatchedByteForByte) {
  // Extensions are given without the dot, and the whole string has to match: "TGZ" fails on case,
  // "gz " on the trailing space and "7zip" although it begins with 7z. "zip" is not among them
  // because zip files are read.
  for (const char* ext : {"7z", "gz", "xz", "rar", "tar", "tgz", "bz2"}) {
    EXPECT_TRUE(is_other_archive(ext)) << ext;
  }
  for (const char* ext : {"zip", "TGZ", "7zip", "", "gz "})
    EXPECT_FALSE(is_other_archive(ext)) << ext;
}

}  // namespace
}  // namespace skin
