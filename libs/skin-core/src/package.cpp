/*
 * Reads a zipped skin package into a validated Skin by way of a scratch folder. read_skin_set
 * empties the folder and hands the bytes to read_opened, which opens the archive in memory and has
 * Extractor index the usable entries. read_package then extracts the manifest and, state by state,
 * the frames it names, decoding each from disk before the next is reached. Limits on entry count,
 * inflated bytes and bytes read apply along the way, and the folder is removed again whether the
 * import succeeds or fails.
 */
#include "skin/package.h"

#include <zip.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "file_io.h"
#include "import/ascii.h"
#include "skin/manifest.h"
#include "skin/png.h"

namespace skin {

namespace fs = std::filesystem;

namespace {

// Explicit ranges keep the answer independent of the locale and of whether char is signed.
bool is_plain_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool is_plain_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    if (!is_plain_name_byte(c)) return false;
  }
  return true;
}

// "skin.json", or "{part}/{part}.png" with plain ASCII parts.
bool is_extracted_entry(std::string_view name) {
  if (name == kManifestName) return true;
  // Case counts here, unlike in has_png_extension: an entry ending in ".PNG" is not listed.
  if (!name.ends_with(".png")) return false;
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view a = name.substr(0, slash);
  const std::string_view b = name.substr(slash + 1);
  // Exactly one slash is allowed: "a/0.png" passes, while "0.png" and "a/b/0.png" do not.
  return b.find('/') == std::string_view::npos && is_plain_part(a) && is_plain_part(b);
}

// The dot is sought in the last component only, so "a.png/frame" has no extension.
bool has_png_extension(std::string_view path) {
  const std::string_view last = text::after_last_separator(path);
  const auto dot = last.rfind('.');
  return dot != std::string_view::npos && text::iequals_ascii(last.substr(dot + 1), "png");
}

// A frame path may only name a file below the folder: plain components, no root, no
// drive, no "." or "..".
std::optional<fs::path> safe_relative(std::string_view path) {
  if (path.empty()) return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing separator still yields a last, empty part: "a/" has
  // size 2, and start = 2 gives "", which is refused. A leading separator gives an empty first
  // part and is refused likewise. Both slashes separate on every platform, and a colon is refused
  // anywhere in a part, which rules out drive prefixes such as "C:".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    out /= std::string(part);
    start = end + 1;
  }
  return out;
}

std::string zip_text(zip_error_t* err) { return zip_error_strerror(err); }

// Discarding closes the archive without writing anything back, and also releases the source it
// took over on opening.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Stops at the maximum instead of wrapping, so an enormous sum still compares as above a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

ImportFailure broken(std::string text) { return ImportFailure(skin_broken_error(std::move(text))); }

// The package's extractable entries, copied into the scratch folder only when the manifest
// (read first) names them, so that what a package can write is bounded by what it uses.
class Extractor {
 public:
  Extractor(zip_t* zip, const fs::path& folder) : zip_(zip), folder_(folder) {}

  // Has to run before extract, which finds nothing in an empty index.
  ImportResult<void> list() {
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > kMaxPackageEntries) {
      return std::unexpected(ImportFailure::Message("too many files in the set"));
    }
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
          !(st.valid & ZIP_STAT_NAME)) {
        return std::unexpected(ImportFailure::Cursor("zip: " + zip_text(zip_get_error(zip_))));
      }
      const std::string name = st.name;
      // Other entries are passed over, not refused: a package may carry extra files, though they
      // count towards kMaxPackageEntries.
      if (!is_extracted_entry(name)) continue;
      // Of equal names the last entry counts, as if each had been written over the one before.
      entries_.insert_or_assign(
          name, Listed{static_cast<zip_uint64_t>(i), (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
    }
    return {};
  }

  // Copies the entry of this name into the folder once; a name the package does not hold
  // as an extractable entry is left alone.
  ImportResult<void> extract(const std::string& name) {
    const auto it = entries_.find(name);
    if (it == entries_.end() || it->second.done) return {};
    // Set before copying, so that a frame named by several states is written once and later uses
    // read the same file.
    it->second.done = true;
    return copy(it->second.index, name, it->second.declared);
  }

 private:
  struct Listed {
    zip_uint64_t index = 0;
    std::uint64_t declared = 0;
    bool done = false;
  };

  ImportResult<void> copy(zip_uint64_t index, const std::string& name, std::uint64_t declared) {
    // An early refusal based on the declared size. An entry that declares none is listed as 0,
    // passes here and is held to the limit by the copy loop.
    if (declared > kMaxPackageEntryBytes) {
      return std::unexpected(ImportFailure::Message(name + " is too large"));
    }
    // The name can be joined as it stands because entries_ holds only names that
    // is_extracted_entry accepted: the manifest, or two plain parts.
    const fs::path target = folder_ / name;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ImportFailure::Io(ec));

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip_, index, 0));
    if (!file) {
      return std::unexpected(ImportFailure::Cursor("zip: " + zip_text(zip_get_error(zip_))));
    }
    auto out = files::NewFile::create(target);
    if (!out) return std::unexpected(ImportFailure::Io(out.error()));

    // The limit counts the bytes actually inflated, whatever the entry declares.
    std::uint64_t copied = 0;
    char buffer[8192];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      // A damaged entry (bad checksum, cut data) fails while it is copied: a read failure.
      if (n < 0) {
        return std::unexpected(
            ImportFailure::Io("zip: " + zip_text(zip_file_get_error(file.get()))));
      }
      if (n == 0) break;
      copied += static_cast<std::uint64_t>(n);
      if (copied > kMaxPackageEntryBytes) {
        return std::unexpected(ImportFailure::Message(name + " is too large"));
      }
      // The running total spans all entries of this package. Both limits are tested before the
      // write, so the chunk that crosses one never reaches the disk.
      written_ = saturating_add(written_, static_cast<std::uint64_t>(n));
      if (written_ > kMaxPackageBytes) return std::unexpected(broken("skin is too large"));
      if (auto err = out->write(std::span<const char>(buffer, static_cast<std::size_t>(n))); err) {
        return std::unexpected(ImportFailure::Io(err));
      }
    }
    return {};
  }

  // Both the archive and the folder path are borrowed and must outlive the extractor.
  zip_t* zip_;
  const fs::path& folder_;
  std::map<std::string, Listed, std::less<>> entries_;
  std::uint64_t written_ = 0;
};

// Steps 6 to 10: the manifest first, then each frame it names, extracted as it is reached.
ImportResult<Skin> read_package(Extractor& zip, const fs::path& folder) {
  auto fail = [](std::string text) { return std::unexpected(broken(std::move(text))); };
  // A package without a manifest does not fail here: extract ignores unknown names, and the
  // existence test below reports it.
  if (auto ok = zip.extract(std::string(kManifestName)); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  const fs::path manifest_path = folder / std::string(kManifestName);
  // Links are not followed, so a symbolic link fails the regular-file test whatever it points to.
  // If the status cannot be read, the file counts as absent, which is why ec is not tested here.
  const fs::file_status status = fs::symlink_status(manifest_path, ec);
  if (!fs::exists(status)) return fail("skin.json not found");
  if (!fs::is_regular_file(status)) return fail("skin.json is missing or too large");
  const std::uintmax_t manifest_size = fs::file_size(manifest_path, ec);
  if (ec || manifest_size > kMaxManifestBytes) return fail("skin.json is missing or too large");
  auto text = files::read_file(manifest_path, manifest_size);
  if (!text) return fail(text.error().message());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(manifest.error());
  // A newer format gets its own error, ahead of any look at its states, so that it is not reported
  // as a broken skin.
  if (manifest->format >= 2) return std::unexpected(newer_format_error(manifest->format));

  Skin skin;
  std::uint64_t total = 0;
  for (const auto& [key, entry] : manifest->states) {
    const auto role = parse_role_key(key);
    // Keys that name no known role are skipped before their frames are checked or extracted, so
    // they cost no space and cannot fail the import.
    if (!role) continue;
    if (entry.frames.empty() || entry.frames.size() > kMaxFrames) {
      return fail(key + ": frame count must be 1–24");
    }
    StateData state;
    for (const std::string& p : entry.frames) {
      if (!has_png_extension(p)) return fail("only PNG frames are allowed: " + p);
      const auto rel = safe_relative(p);
      if (!rel) return fail("bad path in skin: " + p);
      // The generic form joins parts with forward slashes, as the index keys do, so a manifest
      // path written "a\0.png" finds the entry "a/0.png".
      if (auto ok = zip.extract(rel->generic_string()); !ok) return std::unexpected(ok.error());
      const fs::path file = folder / *rel;
      const fs::file_status st = fs::symlink_status(file, ec);
      if (!fs::exists(st)) return fail("missing file: " + p);
      if (!fs::is_regular_file(st)) return fail("not a regular file: " + p);
      const std::uintmax_t size = fs::file_size(file, ec);
      if (ec) return fail(ec.message());
      if (size > kMaxPackageEntryBytes) return fail("file too large: " + p);
      // Checked before reading; a file listed again counts again.
      if (saturating_add(total, size) > kMaxPackageBytes) return fail("skin is too large");
      auto bytes = files::read_file(file, size);
      if (!bytes) return fail(bytes.error().message());
      // Adds the bytes actually read, not the size asked for earlier, and tests the limit again in
      // case the two differ.
      total = saturating_add(total, bytes->size());
      if (total > kMaxPackageBytes) return fail("skin is too large");
      // Package frames are not resized here as imported cursors are; kMaxSide goes to the decoder
      // as a limit instead.
      auto frame = decode_image_limited(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), kMaxSide);
      if (!frame) return fail(p + ": " + frame.error().what());
      state.frames.push_back(std::move(*frame));
    }
    state.hotspot = entry.hotspot;
    // An out-of-range frame time is pulled into range, while a state that fails validation ends
    // the import with its key attached to the error.
    state.frame_ms = std::clamp(entry.frame_ms, kMinFrameMs, kMaxFrameMs);
    if (auto ok = validate_state(state); !ok) {
      return std::unexpected(with_param(std::move(ok.error()), "state", key));
    }
    // If two keys parse to the same role, the one reached later replaces the other.
    skin.states.insert_or_assign(*role, std::move(state));
  }

  // Texts and tags are cleaned before validate_skin runs, so that it judges the values the skin
  // will really carry.
  skin.name = clean_text(manifest->name, kNameMaxChars);
  skin.author = clean_text(manifest->author, kAuthorMaxChars);
  skin.description = clean_text(manifest->description, kDescriptionMaxChars);
  skin.tags = clean_tags(manifest->tags);
  skin.names = clean_localized(manifest->names, kNameMaxChars);
  skin.descriptions = clean_localized(manifest->descriptions, kDescriptionMaxChars);
  if (auto ok = validate_skin(skin); !ok) return std::unexpected(std::move(ok.error()));
  return skin;
}

ImportResult<Skin> read_opened(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves ownership with the caller: libzip reads straight from bytes, which must stay
  // alive until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    auto f = ImportFailure::Cursor("zip: " + zip_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(f));
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!zip) {
    // A failed open does not take over the source, so it is freed here; after a successful one the
    // archive owns it. The message is built before zip_error_fini, which releases the error's
    // text.
    zip_source_free(src);
    auto f = ImportFailure::Cursor("zip: " + zip_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(f));
  }
  zip_error_fini(&err);
  Extractor extractor(zip.get(), folder);
  if (auto ok = extractor.list(); !ok) return std::unexpected(std::move(ok.error()));
  return read_package(extractor, folder);
}

}  // namespace

// Whatever the folder held is deleted, both before and after reading, so it must be one that
// serves only as scratch space. The first size test concerns the packed bytes; the same limit is
// applied to the inflated ones later.
ImportResult<Skin> read_skin_set(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  if (bytes.size() > kMaxPackageBytes) {
    return std::unexpected(ImportFailure::Message("the set is too large"));
  }
  std::error_code ec;
  // A failed removal is not reported by itself; whether the folder can be created decides.
  fs::remove_all(folder, ec);
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ImportFailure::Io(ec));
  ImportResult<Skin> result;
  try {
    result = read_opened(bytes, folder);
  } catch (const std::bad_alloc&) {
    result = std::unexpected(ImportFailure::Message("out of memory"));
  } catch (const std::exception& ex) {
    result = std::unexpected(ImportFailure::Other(ex.what()));
  }
  // Runs after the archive is closed and for success and caught exceptions alike. A failure to
  // clean up does not change the result.
  fs::remove_all(folder, ec);
  return result;
}

}  // namespace skin
