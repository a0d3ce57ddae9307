// .zip archives inside packs. Entry names are only ever used as labels and for their
// extension: nothing is written, so no name can reach outside a folder. The limits count
// the bytes actually inflated as well as the declared sizes, so headers that understate
// sizes end in the same errors as honest ones.
#include "import/archive.h"

#include <zip.h>

#include "import/text.h"
#include "skin/decode.h"
#include "skin/pack.h"

namespace skin {

struct ZipArchive::Handle {
  zip_t* za = nullptr;
  ~Handle() {
    if (za) zip_discard(za);
  }
};

namespace {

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

ImportError entry_too_large(const ZipEntry& entry) {
  return with_param(too_large_error(kMaxPackFileBytes), "name", base_name(entry.name));
}

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ImportResult<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> data) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!src) {
    ImportError e = bad_zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  auto handle = std::make_unique<Handle>();
  handle->za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!handle->za) {
    zip_source_free(src);
    ImportError e = bad_zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&error);
  zip_t* za = handle->za;
  ZipArchive out(std::move(handle));

  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return std::unexpected(bad_zip_error(archive_error_text(za)));
  if (static_cast<std::uint64_t>(count) > kMaxPackFiles) {
    return std::unexpected(too_many_files_error());
  }

  // One archive is read either wholly as UTF-8 or wholly as GBK.
  std::vector<std::string> raw(static_cast<std::size_t>(count));
  bool all_utf8 = true;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) return std::unexpected(bad_zip_error(archive_error_text(za)));
    raw[i] = name;
    all_utf8 = all_utf8 && text::is_valid_utf8(raw[i]);
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Opened here already, so that an entry that cannot be opened fails the listing.
    std::unique_ptr<zip_file_t, FileCloser> zf(zip_fopen_index(za, index, 0));
    if (!zf) return std::unexpected(bad_zip_error(archive_error_text(za)));

    const std::string& raw_name = raw[i];
    std::string name =
        all_utf8 ? raw_name
                 : text::gbk_to_utf8(
                       {reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size()});
    if (!raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\')) continue;
    if (is_junk_entry(name)) continue;

    if (file_extension(name) != "inf" && !is_image_ext(name)) {
      out.ignored_.emplace_back(base_name(name));
      continue;
    }

    zip_stat_t st;
    zip_stat_init(&st);
    ZipEntry entry{std::move(name), index, 0};
    if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      entry.declared = st.size;
    }
    if (entry.declared > kMaxPackFileBytes) return std::unexpected(entry_too_large(entry));
    out.declared_total_ += entry.declared;
    if (out.declared_total_ > kMaxZipBytes) {
      return std::unexpected(zip_too_large_error(kMaxZipBytes));
    }
    out.accepted_.push_back(std::move(entry));
  }
  return out;
}

ImportResult<std::vector<std::uint8_t>> ZipArchive::read(const ZipEntry& entry) {
  std::unique_ptr<zip_file_t, FileCloser> zf(zip_fopen_index(handle_->za, entry.index, 0));
  if (!zf) return std::unexpected(bad_zip_error(archive_error_text(handle_->za)));
  auto bytes = read_entry(zf.get(), entry.declared, kMaxPackFileBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > kMaxPackFileBytes) return std::unexpected(entry_too_large(entry));
  inflated_total_ += bytes->size();
  if (inflated_total_ > kMaxZipBytes) return std::unexpected(zip_too_large_error(kMaxZipBytes));
  return bytes;
}

}  // namespace skin
