// The front end's files, brotli-compressed into the program at build time, and the rules by
// which the app's own scheme answers a request path from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/main-XXXX.js"
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // compressed size
};

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string mime;
  bool html = false;  // served with the content security policy
  std::vector<std::uint8_t> body;
};

// A table sorted by path (the generator writes it sorted); lookups are by exact path.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> sorted) : entries_(sorted) {}

  const EmbeddedAsset* find(std::string_view path) const;
  // The request path without its query: as is ("" and "/" mean "/index.html"), then with
  // ".html", then with "/index.html", finally "/index.html" itself.
  const EmbeddedAsset* resolve(std::string_view request_path) const;
  // Resolves and decompresses. Fails only when nothing resolves (no "/index.html") or an
  // entry is not valid brotli.
  std::expected<ServedAsset, std::string> serve(std::string_view request_path) const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// MIME type by file extension; "application/octet-stream" for unknown ones.
std::string_view mime_for_path(std::string_view path);

// Decompresses a whole brotli stream in 4 KiB steps.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(
    std::span<const std::uint8_t> compressed);

// The table compiled into the program (generated from frontend/dist; only the desktop
// program links it).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace app
