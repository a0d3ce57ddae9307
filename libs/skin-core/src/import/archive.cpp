// .zip archives inside packs. Entry names are only ever used as labels and for their
// extension: nothing is written, so no name can reach outside a folder. The limits count
// the bytes actually inflated as well as the declared sizes, so headers that understate
// sizes end in the same errors as honest ones.
#include "import/archive.h"

#include <zip.h>

#include <memory>

#include "import/text.h"
#include "skin/decode.h"
#include "skin/pack.h"

namespace skin {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

std::string archive_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

ImportFailure read_failure(std::string detail) {
  ImportFailure f = ImportFailure::Io(std::make_error_code(std::errc::io_error));
  f.text = "zip entry cannot be read: " + detail;
  return f;
}

// Reads at most limit + 1 bytes, so an entry longer than the limit is recognised without
// inflating the rest of it.
ImportResult<std::vector<std::uint8_t>> read_entry(zip_file_t* zf, std::uint64_t declared,
                                                   std::uint64_t limit) {
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(std::min(declared, limit)));
  constexpr std::size_t kChunk = 256 * 1024;
  while (data.size() <= limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit + 1 - data.size()));
    const std::size_t old = data.size();
    data.resize(old + want);
    const zip_int64_t n = zip_fread(zf, data.data() + old, want);
    if (n < 0) return std::unexpected(read_failure(zip_file_strerror(zf)));
    data.resize(old + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return data;
}

}  // namespace

ImportResult<ExpandedZip> expand_zip(std::span<const std::uint8_t> data) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!src) {
    ImportError e = bad_zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(src, ZIP_RDONLY, &error));
  if (!za) {
    zip_source_free(src);
    ImportError e = bad_zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return std::unexpected(bad_zip_error(archive_error_text(za.get())));
  if (static_cast<std::uint64_t>(count) > kMaxPackFiles) {
    return std::unexpected(too_many_files_error());
  }

  // One archive is read either wholly as UTF-8 or wholly as GBK.
  std::vector<std::string> raw(static_cast<std::size_t>(count));
  bool all_utf8 = true;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) return std::unexpected(bad_zip_error(archive_error_text(za.get())));
    raw[i] = name;
    all_utf8 = all_utf8 && text::is_valid_utf8(raw[i]);
  }

  ExpandedZip out;
  std::uint64_t declared_total = 0;
  std::uint64_t inflated_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, FileCloser> zf(zip_fopen_index(za.get(), index, 0));
    if (!zf) return std::unexpected(bad_zip_error(archive_error_text(za.get())));

    const std::string& raw_name = raw[i];
    std::string name =
        all_utf8 ? raw_name
                 : text::gbk_to_utf8(
                       {reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size()});
    if (!raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\')) continue;
    if (is_junk_entry(name)) continue;

    const std::string base(base_name(name));
    if (file_extension(name) != "inf" && !is_image_ext(name)) {
      out.ignored.push_back(base);
      continue;
    }

    zip_stat_t st;
    zip_stat_init(&st);
    std::uint64_t declared = 0;
    if (zip_stat_index(za.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      declared = st.size;
    }
    const auto entry_too_large = [&] {
      return with_param(too_large_error(kMaxPackFileBytes), "name", base);
    };
    if (declared > kMaxPackFileBytes) return std::unexpected(entry_too_large());
    declared_total += declared;
    if (declared_total > kMaxZipBytes) return std::unexpected(zip_too_large_error(kMaxZipBytes));

    auto bytes = read_entry(zf.get(), declared, kMaxPackFileBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() > kMaxPackFileBytes) return std::unexpected(entry_too_large());
    inflated_total += bytes->size();
    if (inflated_total > kMaxZipBytes) return std::unexpected(zip_too_large_error(kMaxZipBytes));
    out.accepted.push_back(ZipEntry{std::move(name), std::move(*bytes)});
  }
  return out;
}

}  // namespace skin
