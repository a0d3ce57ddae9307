/*
 * Builds a zip package in memory from a Skin: the manifest first, then each state's frames as PNG.
 * Manifest paths and entry names come from the same helper, so the two always agree. All entry
 * data is prepared before the archive is opened, because libzip borrows it until zip_close, which
 * does the actual writing. The finished bytes are then read back from the memory source that the
 * archive wrote to.
 */
#include "skin/package_writer.h"

#include <zip.h>

#include <memory>
#include <string>

#include "skin/manifest.h"
#include "skin/package.h"
#include "skin/png.h"

namespace skin {

namespace {

// DOS dates pack the years since 1980, the month and the day as year << 9 | month << 5 | day: 0 +
// 32 + 1 = 0x21. A fixed date keeps the time of writing out of the package.
constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
// Zip entries made on Unix keep the file mode in the upper 16 bits of the external attributes,
// hence the shift.
constexpr zip_uint32_t kRegularFile644 = 0100644u << 16;

// k counts from 0, so a state's third frame ends in "/2.png".
std::string frame_entry_name(CursorRole role, std::size_t k) {
  return std::string(role_key(role)) + "/" + std::to_string(k) + ".png";
}

ImportFailure zip_failure(zip_error_t* err) {
  return ImportFailure::Cursor(std::string("zip: ") + zip_error_strerror(err));
}
ImportFailure zip_failure(zip_t* za) { return zip_failure(zip_get_error(za)); }

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

Manifest manifest_of(const Skin& skin) {
  Manifest m;
  m.name = skin.name;
  m.author = skin.author;
  m.description = skin.description;
  m.tags = skin.tags;
  m.names = skin.names;
  m.descriptions = skin.descriptions;
  for (const auto& [role, state] : skin.states) {
    StateEntry e;
    for (std::size_t k = 0; k < state.frames.size(); ++k)
      e.frames.push_back(frame_entry_name(role, k));
    e.hotspot = state.hotspot;
    e.frame_ms = state.frame_ms;
    m.states.emplace(std::string(role_key(role)), std::move(e));
  }
  return m;
}

ImportResult<std::vector<std::uint8_t>> write_package_bytes(const Skin& skin) {
  // Every entry's bytes must live until the archive is closed.
  struct Entry {
    std::string name;
    std::vector<std::uint8_t> data;
    bool deflate = false;
  };
  std::vector<Entry> entries;
  const std::string manifest = write_manifest(manifest_of(skin));
  // The manifest is text and gains from deflate; the PNG entries below are compressed already and
  // are merely stored.
  entries.push_back({std::string(kManifestName), {manifest.begin(), manifest.end()}, true});
  for (const auto& [role, state] : skin.states) {
    for (std::size_t k = 0; k < state.frames.size(); ++k) {
      auto png = encode_png(state.frames[k]);
      if (!png) return std::unexpected(png.error());
      entries.push_back({frame_entry_name(role, k), std::move(*png), false});
    }
  }

  zip_error_t err;
  zip_error_init(&err);
  // A null buffer of size 0 gives an empty memory source that grows as the archive is written.
  std::unique_ptr<zip_source_t, SourceFree> out(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!out) return std::unexpected(zip_failure(&err));
  zip_t* za = zip_open_from_source(out.get(), ZIP_TRUNCATE, &err);
  // On failure the source still belongs to out, which frees it on return.
  if (!za) {
    auto f = zip_failure(&err);
    zip_error_fini(&err);
    return std::unexpected(f);
  }
  zip_source_keep(out.get());  // the archive's close would otherwise free it
  for (const Entry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (!src) {
      auto f = zip_failure(za);
      zip_discard(za);
      return std::unexpected(f);
    }
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds, so a refused one has to be freed
      // here. The error text is taken before zip_discard, which destroys the archive that holds
      // it.
      zip_source_free(src);
      auto f = zip_failure(za);
      zip_discard(za);
      return std::unexpected(f);
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, i, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 e.deflate ? 6 : 0) != 0 ||
        zip_file_set_dostime(za, i, 0, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kRegularFile644) != 0) {
      auto f = zip_failure(za);
      zip_discard(za);
      return std::unexpected(f);
    }
  }
  // Compression and writing happen in this call. When it fails the archive stays open, so it still
  // has to be discarded.
  if (zip_close(za) != 0) {
    auto f = zip_failure(za);
    zip_discard(za);
    return std::unexpected(f);
  }
  entries = {};  // the archive holds its own copy now; keep one package in memory, not two

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out.get(), &st) != 0 || zip_source_open(out.get()) != 0)
    return std::unexpected(zip_failure(zip_source_error(out.get())));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(out.get(), bytes.data(), bytes.size());
  zip_source_close(out.get());
  // A short read counts as a failure too, so a truncated package is never returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return std::unexpected(zip_failure(zip_source_error(out.get())));
  return bytes;
}

}  // namespace skin
