/*
 * Unpacks an encrypted cursor pack held in memory, reads its configuration and registers the
 * cursor files it names as the user's scheme. apply_cursor_pack runs the whole job in a fixed
 * order: open the archive, extract every usable entry under size limits, match the configuration
 * to the extracted files, write the registry, refresh the cursors, then remove older installs. The
 * registry comes after all checks of the pack, so a bad pack cannot leave half a scheme. The
 * helpers parse the configuration, derive the password and reduce names to what may be written.
 */
#include "commands/cursor_pack.h"

#include <openssl/sha.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "ql/fs.h"
#include "ql/json.h"
#include "skin/archive_names.h"

namespace app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The secret mixed into every pack password; the platform encrypts packs with the same one.
constexpr const char* kBuiltInPackSecret = "quillon-cursor-pack";

std::expected<std::string, std::string> member_text(const json& v, const char* key) {
  if (!v.is_string())
    return std::unexpected(std::string("invalid type for `") + key + "`, expected a string");
  return v.get<std::string>();
}

// Accepts an item as an object with both keys or as a two-element array in the order objKey,
// fileName. Unknown extra object members are ignored, but an array of another length is an error.
std::expected<ConfigItem, std::string> parse_item(const json& v) {
  ConfigItem item;
  const json* obj_key = nullptr;
  const json* file_name = nullptr;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct ConfigItem with 2 elements");
    obj_key = &v[0];
    file_name = &v[1];
  } else if (v.is_object()) {
    auto a = v.find("objKey");
    if (a == v.end()) return std::unexpected("missing field `objKey`");
    auto b = v.find("fileName");
    if (b == v.end()) return std::unexpected("missing field `fileName`");
    obj_key = &*a;
    file_name = &*b;
  } else {
    return std::unexpected("invalid type, expected struct ConfigItem");
  }
  auto k = member_text(*obj_key, "objKey");
  if (!k) return std::unexpected(k.error());
  auto f = member_text(*file_name, "fileName");
  if (!f) return std::unexpected(f.error());
  return ConfigItem{*k, *f};
}

// Discards instead of closing, so nothing is ever written back to the archive.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

ql::AppError zip_error(const std::string& text) { return ql::AppError::cursor("zip: " + text); }

constexpr const char* kConfigName = "quillon-config.json";

// Longest file name the file systems we install onto accept, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Removes a partly filled install folder when the job fails, so a failure leaves no files.
class InstallFolderGuard {
 public:
  explicit InstallFolderGuard(fs::path folder) : folder_(std::move(folder)) {}
  ~InstallFolderGuard() {
    if (armed_) {
      // A destructor must not throw, so removal errors go into a code that is dropped.
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }
  void keep() { armed_ = false; }

 private:
  fs::path folder_;
  bool armed_ = true;
};

// The code points with the Unicode White_Space property. U+2000 to U+200A are covered by the range
// in the default case.
bool is_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// Takes an object or a two-element array, like its items. The first bad item fails the whole
// configuration, and the error text ends up in the message shown for the pack.
std::expected<Config, std::string> parse_pack_config(std::string_view text) {
  auto v = ql::parse_json_strict(text);
  if (!v) return std::unexpected(v.error());
  const json* data = nullptr;
  const json* name = nullptr;
  if (v->is_array()) {
    if (v->size() != 2)
      return std::unexpected("invalid length " + std::to_string(v->size()) +
                             ", expected struct Config with 2 elements");
    data = &(*v)[0];
    name = &(*v)[1];
  } else if (v->is_object()) {
    auto a = v->find("configData");
    if (a == v->end()) return std::unexpected("missing field `configData`");
    auto b = v->find("name");
    if (b == v->end()) return std::unexpected("missing field `name`");
    data = &*a;
    name = &*b;
  } else {
    return std::unexpected("invalid type, expected struct Config");
  }
  if (!data->is_array())
    return std::unexpected("invalid type for `configData`, expected a sequence");
  Config c;
  for (const auto& item : *data) {
    auto parsed = parse_item(item);
    if (!parsed) return std::unexpected(parsed.error());
    c.config_data.push_back(std::move(*parsed));
  }
  auto n = member_text(*name, "name");
  if (!n) return std::unexpected(n.error());
  c.name = *n;
  return c;
}

// The minimum of five counts characters, not bytes: "a.7z" has four and gives none. The password
// is the first four bytes of the SHA-256 of secret, ':' and input, written as eight lower-case hex
// digits. A non-empty QL_PACK_SECRET takes the place of the built-in secret.
std::optional<std::string> derive_pack_password(const std::string& input) {
  // Count Unicode scalar values: every byte that does not continue a sequence.
  std::size_t chars = 0;
  for (unsigned char c : input) chars += (c & 0xC0) != 0x80;
  if (chars < 5) return std::nullopt;
  const char* env = std::getenv("QL_PACK_SECRET");
  const std::string secret = env && *env ? env : kBuiltInPackSecret;
  const std::string material = secret + ":" + input;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string last_component(const std::string& path) {
  std::size_t end = path.size();
  // Both separators count on every platform, because packs may use either: "a\b/c.cur" gives
  // "c.cur". A path ending in a separator, "." or ".." gives an empty string, which callers skip.
  std::size_t start = path.find_last_of("/\\");
  std::string last = start == std::string::npos ? path : path.substr(start + 1, end - start - 1);
  if (last.empty() || last == "." || last == "..") return {};
  return last;
}

std::string scheme_name_for_registry(const std::string& name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = name[i];
    // The lead byte gives the length of the UTF-8 sequence; a stray byte counts as one, and so
    // does a sequence cut off by the end of the text, which keeps the reads below inside the
    // string. U+3000 is E3 80 80: length 3, code point 0x3000, replaced by a single '_'.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > name.size()) n = 1;
    std::uint32_t cp = c;
    if (n == 2) cp = ((c & 0x1F) << 6) | (name[i + 1] & 0x3F);
    if (n == 3) cp = ((c & 0x0F) << 12) | ((name[i + 1] & 0x3F) << 6) | (name[i + 2] & 0x3F);
    if (n == 4)
      cp = ((c & 0x07) << 18) | ((name[i + 1] & 0x3F) << 12) | ((name[i + 2] & 0x3F) << 6) |
           (name[i + 3] & 0x3F);
    if (is_space(cp)) {
      out += '_';
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  return out;
}

// Compares without regard to ASCII case, as registry value names do, so "arrow" matches "Arrow".
bool is_standard_cursor_value(const std::string& name) {
  static const char* kNames[] = {"Arrow",    "Help",     "AppStarting", "Wait",    "Crosshair",
                                 "IBeam",    "NWPen",    "No",          "SizeNS",  "SizeWE",
                                 "SizeNWSE", "SizeNESW", "SizeAll",     "UpArrow", "Hand",
                                 "Pin",      "Person"};
  for (const char* n : kNames) {
    if (name.size() != std::char_traits<char>::length(n)) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(n[i]));
    }
    if (same) return true;
  }
  return false;
}

std::expected<void, ql::AppError> apply_cursor_pack(
    const CursorPlatform& p, std::span<const std::uint8_t> pack, const std::string& password,
    const fs::path& install_folder, const fs::path& cursors_folder, const PackLimits& limits,
    bool* registry_touched) {
  // Cleared first, so that every early return below reports an untouched registry. The pointer may
  // be null.
  if (registry_touched) *registry_touched = false;
  zip_error_t err;
  // libzip opens a source of no bytes as a new, empty archive; a download of no bytes is no
  // zip archive at all.
  if (pack.empty()) {
    zip_error_init_with_code(&err, ZIP_ER_NOZIP);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return std::unexpected(zip_error(text));
  }
  zip_error_init(&err);
  // The 0 means libzip neither copies nor frees the bytes, so `pack` must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(pack.data(), pack.size(), 0, &err);
  if (!src) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return std::unexpected(zip_error(text));
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!archive) {
    // A successful open takes over the source; after a failed one it is still ours to free.
    zip_source_free(src);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return std::unexpected(zip_error(text));
  }
  zip_error_fini(&err);

  std::error_code ec;
  // Looks at the path itself without following a link: a link or a plain file here is refused, and
  // a directory left from before is emptied by removing it.
  if (fs::symlink_status(install_folder, ec).type() != fs::file_type::not_found) {
    if (!fs::is_directory(fs::symlink_status(install_folder, ec)))
      return std::unexpected(ql::AppError::io(std::make_error_code(std::errc::not_a_directory)));
    fs::remove_all(install_folder, ec);
    if (ec) return std::unexpected(ql::AppError::io(ec));
  }
  fs::create_directories(install_folder, ec);
  if (ec) return std::unexpected(ql::AppError::io(ec));
  // Created once the folder exists; from here on each error return deletes it again.
  InstallFolderGuard guard(install_folder);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // The sign is tested before the cast, since a negative count would turn into a huge unsigned
  // one.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
    return std::unexpected(zip_error("too many entries"));
  // Names are decoded as the importer decodes them (UTF-8, or GBK for the whole archive).
  std::vector<std::string> raw_names(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* n = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!n) return std::unexpected(zip_error(zip_strerror(archive.get())));
    raw_names[static_cast<std::size_t>(i)] = n;
  }
  const std::vector<std::string> names = skin::decode_archive_names(raw_names);
  // A configuration at the top of the pack wins over any copy in a sub-folder.
  const bool top_config = std::find(names.begin(), names.end(), kConfigName) != names.end();

  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
      return std::unexpected(zip_error(zip_strerror(archive.get())));
    // Only stored or deflated entries, plain or with the traditional PKWARE encryption.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        st.encryption_method != ZIP_EM_TRAD_PKWARE)
      return std::unexpected(zip_error("unsupported encryption"));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE)
      return std::unexpected(zip_error("compression method not supported"));
    // Opened before the name is looked at, so an entry that cannot be opened fails the pack even
    // if it would have been skipped.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index_encrypted(
        archive.get(), static_cast<zip_uint64_t>(i), 0, password.c_str()));
    if (!file) return std::unexpected(zip_error(zip_strerror(archive.get())));
    const std::string& name = names[static_cast<std::size_t>(i)];
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    // Only the bare last name counts: no entry can place a file outside the install folder.
    const std::string bare = last_component(name);
    if (bare.empty()) continue;
    // A name no file system can hold cannot be one the configuration points at either.
    if (bare.size() > kMaxFileNameBytes) continue;
    // Without a copy at the top, nested ones are extracted like other files. Entries that share a
    // last name overwrite each other, so of "a/x.cur" and "b/x.cur" the later one stays.
    if (bare == kConfigName && name != kConfigName && top_config) continue;
    std::string data;
    // The declared size is only a hint for the first allocation, capped so that a false header
    // cannot ask for more than one entry may hold.
    if (st.valid & ZIP_STAT_SIZE)
      data.reserve(std::min<std::uint64_t>(st.size, limits.max_entry_bytes));
    char buf[65536];
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      // The traditional encryption checks a password by very little, so a wrong one can pass the
      // open and show up only here as damaged data.
      if (n < 0) {
        return std::unexpected(ql::AppError::cursor(
            std::string("解压失败（密码不对或文件损坏）: ") + zip_file_strerror(file.get())));
      }
      if (n == 0) break;
      // Count what is really inflated, not what the headers declare.
      if (data.size() + static_cast<std::uint64_t>(n) > limits.max_entry_bytes)
        return std::unexpected(ql::AppError::cursor("资源包解压后太大（单个文件超过 " +
                                                    megabytes(limits.max_entry_bytes) + "）"));
      // The total runs across all entries read, including those later overwritten by one of the
      // same name.
      if (total + static_cast<std::uint64_t>(n) > limits.max_total_bytes)
        return std::unexpected(ql::AppError::cursor("资源包解压后太大（超过 " +
                                                    megabytes(limits.max_total_bytes) + "）"));
      data.append(buf, static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
    }
    std::ofstream out(install_folder / bare, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closed before the test, because closing flushes the buffer and a full disk may show only
    // then.
    out.close();
    if (!out)
      return std::unexpected(
          ql::AppError::io(std::error_code(errno ? errno : EIO, std::system_category())));
  }

  // Read back from disk, so it is whichever copy the loop wrote last.
  auto text = ql::read_file(install_folder / kConfigName, 1 << 20);
  if (!text) return std::unexpected(ql::AppError::cursor("资源包里没有配置文件"));
  auto config = parse_pack_config(*text);
  if (!config) return std::unexpected(ql::AppError::cursor("配置文件格式不对: " + config.error()));

  std::vector<std::pair<std::string, fs::path>> pairs;
  for (const auto& item : config->config_data) {
    const std::string bare = last_component(item.file_name);
    if (bare.empty()) continue;
    fs::path path = install_folder / bare;
    // Items naming a file the pack did not contain are passed over; the install goes on as long as
    // one usable pair remains.
    if (!fs::is_regular_file(path, ec)) continue;
    // Downloaded packs may only touch the standard cursor values.
    if (!is_standard_cursor_value(item.obj_key)) continue;
    pairs.emplace_back(item.obj_key, path);
  }
  if (pairs.empty()) return std::unexpected(ql::AppError::cursor("资源包里没有可用的光标文件"));

  auto key = create_hkcu_key(p, "Control Panel\\Cursors");
  if (!key) return std::unexpected(ql::AppError::io(key.error()));
  const platform::RegKey k = key->first;
  // Set before the first write, because even a failed write may have changed something; the caller
  // then restores the defaults.
  if (registry_touched) *registry_touched = true;
  // The empty name is the key's default value, where Windows keeps the name of the scheme.
  if (auto e = set_registry_value(p, k, "", wide_nul_bytes(scheme_name_for_registry(config->name)),
                                  platform::kRegSz)) {
    close_registry_key(p, k);
    return std::unexpected(ql::AppError::io(e));
  }
  // Written in configuration order, so the last item for a repeated value name wins. Values the
  // pack has no file for are not written here.
  for (const auto& [name, path] : pairs) {
    if (auto e =
            set_registry_value(p, k, name, wide_nul_bytes(path.string()), platform::kRegExpandSz)) {
      close_registry_key(p, k);
      return std::unexpected(ql::AppError::io(e));
    }
  }
  // The key is closed before the result is tested, so it is released on both paths. A failed
  // refresh still returns an error, and the guard then removes the files while the registry
  // already names them, which is why the flag above matters.
  auto refreshed = refresh_system_cursors(p);
  close_registry_key(p, k);
  if (!refreshed) return std::unexpected(ql::AppError::cursor(refreshed.error()));

  // Older installs are removed only now that the new scheme is in place.
  const fs::path keep = install_folder.lexically_normal();
  // Removes other directories only; files and links stay. Errors here end or skip the clean-up but
  // do not fail the install, which is already in force.
  for (fs::directory_iterator it(cursors_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().lexically_normal() == keep) continue;
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) fs::remove_all(it->path(), e2);
  }
  // Last step: past this point the files belong to the installed scheme.
  guard.keep();
  return {};
}

}  // namespace app
