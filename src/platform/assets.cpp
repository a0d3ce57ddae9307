/*
 * Answers a request path with a decompressed file from a sorted, embedded table. serve ties the
 * steps together: resolve turns the path into a table entry through repeated find calls,
 * brotli_decompress expands that entry's bytes, and mime_for_path names the type from the entry's
 * own path. Nothing is cached, so each call to serve decompresses again. The table is borrowed as
 * a span and must outlive the AssetTable and the entry pointers it hands out.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace app {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // A binary search, so an unsorted table would hide entries that exist. lower_bound gives the
  // first entry not below the path, which may be a different one, hence the equality check after
  // it.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const EmbeddedAsset& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

const EmbeddedAsset* AssetTable::resolve(std::string_view request_path) const {
  // "/settings?tab=1#top" becomes "/settings"; if that is no entry, "/settings.html" and
  // "/settings/index.html" are tried next.
  std::string path(request_path.substr(0, request_path.find('?')));
  if (auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path.empty() || path == "/") path = "/index.html";
  if (auto* e = find(path)) return e;
  if (auto* e = find(path + ".html")) return e;
  if (auto* e = find(path + "/index.html")) return e;
  return find("/index.html");
}

std::expected<ServedAsset, std::string> AssetTable::serve(std::string_view request_path) const {
  const EmbeddedAsset* e = resolve(request_path);
  if (!e) return std::unexpected("no asset for " + std::string(request_path));
  auto body = brotli_decompress({e->data, e->size});
  if (!body) return std::unexpected(std::string(e->path) + ": " + body.error());
  ServedAsset out;
  out.path = std::string(e->path);
  // Taken from the entry, not from the request: "/settings" answered by "/index.html" must go out
  // as HTML.
  out.mime = std::string(mime_for_path(e->path));
  out.html = out.mime.starts_with("text/html");
  out.body = std::move(*body);
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(
    std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected("out of memory");
  std::vector<std::uint8_t> out;
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass drains up to 4096 bytes, so 10000 bytes of output take 4096, 4096 and 1808.
  // Truncated or empty input ends the loop asking for more input, which counts as a failure below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::array<std::uint8_t, 4096> chunk;
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  // Bytes left over after the end of the stream make the data invalid too.
  const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  std::string why = ok ? "" : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::unexpected("invalid brotli data" + (why.empty() ? "" : " (" + why + ")"));
  return out;
}

}  // namespace app
