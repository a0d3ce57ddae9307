/*
 * Pins the JSON text that application errors turn into, and the text of single-precision numbers.
 * Errors are built through the AppError factories or converted from the skin library's failures,
 * turned into a JSON value and, where the exact bytes matter, dumped compactly and compared as
 * strings. The tests share no state and can run in any order.
 */
#include "ql/app_error.h"

#include <gtest/gtest.h>

#include "ql/json.h"

namespace {

using ql::AppError;

// Compares whole strings, so a missing member, a changed order or added white space fails. Members
// without a value are written as null, not left out.
TEST(AppErrorJson, EveryVariantHasAllFourMembersInKeyOrder) {
  struct Case {
    AppError error;
    std::string json;
  };
  // In these rows a status appears just for api errors, and a code just where one was passed. An
  // error made with other has the kind "unknown". The last row shows quotes, the backslash and the
  // newline escaped while the Chinese text stays as UTF-8.
  const Case cases[] = {
      {AppError::api(401, ""), R"({"code":null,"kind":"api","message":"","status":401})"},
      {AppError::api(403, "forbidden", "UPLOAD_LIMIT"),
       R"({"code":"UPLOAD_LIMIT","kind":"api","message":"forbidden","status":403})"},
      {AppError::invalid("expected file bytes"),
       R"({"code":null,"kind":"invalid","message":"expected file bytes","status":null})"},
      {AppError::other("boom"), R"({"code":null,"kind":"unknown","message":"boom","status":null})"},
      {AppError::network("upload stalled"),
       R"({"code":null,"kind":"network","message":"upload stalled","status":null})"},
      {AppError::cursor("x"), R"({"code":null,"kind":"cursor","message":"x","status":null})"},
      {AppError::unsupported("unsupported operation"),
       R"({"code":null,"kind":"unsupported","message":"unsupported operation","status":null})"},
      {AppError::other("say \"hi\"\\\n下载失败"),
       R"({"code":null,"kind":"unknown","message":"say \"hi\"\\\n下载失败","status":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ql::dump_compact(ql::app_error_json(c.error)), c.json);
  }
}

TEST(AppErrorJson, IoCarriesTheSystemTextAndCode) {
  // The message is the system's text followed by the raw errno, which is 13 for EACCES on Linux.
  auto e = AppError::io(std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(e.message(), "Permission denied (os error 13)");
  auto j = ql::app_error_json(e);
  EXPECT_EQ(j["kind"], "io");
  EXPECT_TRUE(j["status"].is_null());
  EXPECT_TRUE(j["code"].is_null());
}

TEST(AppErrorJson, InvalidUtf8InAMessageIsReplacedNotThrown) {
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on such text under its default
  // error handling.
  auto e = AppError::other(std::string("bad \xff byte"));
  EXPECT_NO_THROW(ql::dump_compact(ql::app_error_json(e)));
}

TEST(AppErrorJson, SkinLibraryFailuresConvertByVariant) {
  skin::ImportError ie;
  ie.key = "import.tooLarge";
  ie.message = "file is larger than 32 MB";
  ie.params = {{"mb", "32"}};
  struct Case {
    skin::ImportFailure failure;
    const char* kind;
    std::string message;
  };
  // Import and Message both end up as "invalid"; for Import the ready-made message is used, and
  // the key stays behind.
  const Case cases[] = {
      {skin::ImportFailure::Import(ie), "invalid", "file is larger than 32 MB"},
      {skin::ImportFailure::Message("nothing to import"), "invalid", "nothing to import"},
      {skin::ImportFailure::Cursor("bad cursor"), "cursor", "bad cursor"},
      {skin::ImportFailure::Unsupported("unsupported operation"), "unsupported",
       "unsupported operation"},
      {skin::ImportFailure::Other("zip: broken"), "unknown", "zip: broken"},
      {skin::ImportFailure::Io(std::error_code(ENOENT, std::system_category())), "io",
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto j = ql::app_error_json(ql::skin_error_to_app_error(c.failure));
    EXPECT_EQ(j["kind"], c.kind);
    EXPECT_EQ(j["message"], c.message);
    // Neither the key nor the parameters reach the page.
    EXPECT_EQ(ql::dump_compact(j).find("import.tooLarge"), std::string::npos);
  }
}

// A float widened to double would print its extra digits: 0.1f would come out as
// 0.10000000149011612. NaN and infinity have no JSON number, so they become null.
TEST(Float32Json, ShortestSinglePrecisionForm) {
  EXPECT_EQ(ql::dump_compact(ql::json_f32(0.1f)), "0.1");
  EXPECT_EQ(ql::dump_compact(ql::json_f32(1.5f)), "1.5");
  EXPECT_EQ(ql::dump_compact(ql::json_f32(1.0f / 3.0f)), "0.33333334");
  EXPECT_EQ(ql::dump_compact(ql::json_f32(std::numeric_limits<float>::quiet_NaN())), "null");
  EXPECT_EQ(ql::dump_compact(ql::json_f32(std::numeric_limits<float>::infinity())), "null");
}

}  // namespace
