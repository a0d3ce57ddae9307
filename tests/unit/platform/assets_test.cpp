/*
 * Checks how a table of Brotli-compressed files answers request paths. Fixture compresses the
 * given texts with pack(), keeps the bytes and builds entries that point at them; an AssetTable
 * made from those entries finds one with resolve(), and serve() also decompresses it and adds the
 * type and the page flag. The entries only point at the bytes, so a Fixture has to outlive the
 * tables made from it. MIME types and damaged streams are tested on mime_for_path and
 * brotli_decompress directly.
 */
#include "platform/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

std::vector<std::uint8_t> pack(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which is why
  // the buffer is cut to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A small table like the generator writes: sorted by path.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<EmbeddedAsset> entries;
  explicit Fixture(std::vector<std::pair<std::string, std::string>> in) {
    // Lets callers list files in any order, as site() does.
    std::sort(in.begin(), in.end());
    for (auto& [p, t] : in) files.emplace_back(p, pack(t));
    // A separate loop, run once `files` is complete: a growing vector moves its elements, and the
    // entries refer to them.
    for (auto& [p, b] : files) entries.push_back({p, b.data(), b.size()});
  }
  AssetTable table() const { return AssetTable(entries); }
};

const Fixture& site() {
  // Built on the first call and kept until the program ends, so tables made from it stay valid in
  // every test.
  static const Fixture f({{"/index.html", "<main page>"},
                          {"/overlay.html", "<overlay>"},
                          {"/docs/index.html", "<docs>"},
                          {"/assets/main-1.js", "console.log(1)"},
                          {"/assets/font.woff2", std::string(5000, 'x')}});
  return f;
}

// An exact match is served as it is, after any query is cut off. Otherwise `/overlay` finds its
// .html file, `/docs` finds the index page in its directory, and whatever is left gets the main
// page.
TEST(Assets, ResolvesByTheFallbackOrder) {
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/assets/main-1.js", "/assets/main-1.js"},
      {"/assets/main-1.js?v=3", "/assets/main-1.js"},
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/overlay", "/overlay.html"},
      {"/docs", "/docs/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/ASSETS/main-1.js", "/index.html"},  // exact, case-sensitive paths
  };
  const auto table = site().table();
  for (const auto& c : cases) {
    const EmbeddedAsset* e = table.resolve(c.request);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(e->path, c.served) << c.request;
  }
}

TEST(Assets, ServesDecompressedBytesWithTypeAndPageFlag) {
  const auto table = site().table();
  auto js = table.serve("/assets/main-1.js");
  ASSERT_TRUE(js.has_value());
  EXPECT_EQ(text_of(js->body), "console.log(1)");
  EXPECT_EQ(js->mime, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js->html);

  // An unknown path is no failure: it gets the main page, flagged as a page.
  auto page = table.serve("/missing");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(text_of(page->body), "<main page>");
  EXPECT_TRUE(page->html);

  // Larger than one 4 KiB step.
  auto font = table.serve("/assets/font.woff2");
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->body.size(), 5000u);
  EXPECT_EQ(font->mime, "font/woff2");
}

// The last fallback needs /index.html, so a table without it answers an unknown path with nothing.
TEST(Assets, WithoutAnIndexPageAnUnknownPathFails) {
  const Fixture f(std::vector<std::pair<std::string, std::string>>{{"/a.js", "a"}});
  EXPECT_FALSE(f.table().serve("/b.js").has_value());
  EXPECT_TRUE(f.table().serve("/a.js").has_value());
}

// The extension is looked up without regard to case, and only in the last part of the path: the
// dot in `/dir.d/noext` does not count.
TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a/b.CSS", "text/css; charset=utf-8"},
      {"/x.png", "image/png"},
      {"/x.svg", "image/svg+xml"},
      {"/x.woff2", "font/woff2"},
      {"/x.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

TEST(Assets, BrotliRefusesDamagedAndCutStreams) {
  auto good = pack(std::string(10000, 'q') + "tail");
  // Shows that the undamaged stream is accepted, so the refusals below come from the changes made
  // to it.
  ASSERT_TRUE(brotli_decompress(good).has_value());
  auto cut = good;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(brotli_decompress(cut).has_value());
  auto trailing = good;
  // Even one byte after a complete stream makes it invalid.
  trailing.push_back(0x42);
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
  std::vector<std::uint8_t> junk{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(junk).has_value());
}

}  // namespace
}  // namespace app
