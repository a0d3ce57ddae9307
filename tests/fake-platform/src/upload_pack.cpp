// The Windows pack the platform offers for an uploaded skin: like the catalogue's packs, a zip
// encrypted with the traditional PKWARE scheme under the pack password rule, holding one
// cursor file per Windows state and quillon-config.json naming the registry value of each.
// Each cursor is the state's first frame, stored as a PNG inside a .cur with its hotspot.
#include <zip.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "fake.h"

namespace fake {

namespace {

// Role key -> registry value name: the 17 standard Windows cursors.
const std::map<std::string, std::string>& registry_names() {
  // Doubles as a filter: build_upload_pack skips any state whose key is not listed here.
  static const std::map<std::string, std::string> names = {{"arrow", "Arrow"},
                                                           {"help", "Help"},
                                                           {"appStarting", "AppStarting"},
                                                           {"wait", "Wait"},
                                                           {"crosshair", "Crosshair"},
                                                           {"ibeam", "IBeam"},
                                                           {"pen", "NWPen"},
                                                           {"no", "No"},
                                                           {"ns", "SizeNS"},
                                                           {"we", "SizeWE"},
                                                           {"nwse", "SizeNWSE"},
                                                           {"nesw", "SizeNESW"},
                                                           {"move", "SizeAll"},
                                                           {"up", "UpArrow"},
                                                           {"hand", "Hand"},
                                                           {"pin", "Pin"},
                                                           {"person", "Person"}};
  return names;
}

struct ZipCloser {
  // Discarding closes the archive without writing, which suits one opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// The buffer source neither copies nor frees the bytes, so the string must outlive the returned
// Zip. An empty Zip means the bytes could not be opened as an archive.
Zip open_bytes(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return nullptr;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  // libzip takes over the source only when the open succeeds; after a failure it must be freed
  // here.
  if (!z) zip_source_free(src);
  zip_error_fini(&err);
  return Zip(z);
}

// Gives the whole entry or nothing: a missing entry, an unknown size, more than 64 MiB or a short
// read all yield nullopt. The size is tested before the buffer of that size is allocated.
std::optional<std::string> read_entry(zip_t* z, const std::string& name) {
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      st.size > (64u << 20))
    return std::nullopt;
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  if (!f) return std::nullopt;
  std::string out(st.size, '\0');
  const zip_int64_t n = zip_fread(f, out.data(), st.size);
  zip_fclose(f);
  if (n != static_cast<zip_int64_t>(st.size)) return std::nullopt;
  return out;
}

// Appends the low bytes of v, least significant first: le(out, 22, 4) adds 16 00 00 00 in hex.
void le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads four bytes, most significant first, so 00 00 01 00 is 256. The casts through unsigned char
// stop bytes above 0x7F from being sign-extended. The caller must ensure that at + 3 lies inside
// the string.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<unsigned char>(b[at + 1]) << 16) |
         (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
}

// A one-image .cur whose image is the PNG itself, as Windows has read them since Vista.
std::optional<std::string> png_cursor(const std::string& png, std::uint32_t hx, std::uint32_t hy) {
  // 24 bytes reach to the end of the PNG height: an 8-byte signature, 4 bytes of chunk length, 4
  // of chunk type, then width at 16 and height at 20.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  const std::uint32_t w = be32(png, 16), h = be32(png, 20);
  if (w == 0 || h == 0 || w > 256 || h > 256) return std::nullopt;
  std::string out;
  // The icon directory header: reserved 0, type 2 for a cursor, one image.
  le(out, 0, 2), le(out, 2, 2), le(out, 1, 2);
  // Each dimension has a single byte, in which 0 stands for 256; the modulo gives that and leaves
  // 32 as 32.
  out += static_cast<char>(w % 256), out += static_cast<char>(h % 256), out += '\0', out += '\0';
  // The hotspot is held inside the image: x 40 in a 32-pixel width becomes 31. Zero sizes were
  // refused above, so the subtraction cannot wrap.
  le(out, std::min(hx, w - 1), 2), le(out, std::min(hy, h - 1), 2);
  // The image starts at offset 22, after the 6-byte header and one 16-byte directory entry.
  le(out, static_cast<std::uint32_t>(png.size()), 4), le(out, 22, 4);
  return out + png;
}

}  // namespace

// Hashes the part of the name after its second-to-last dot, so skin.123.zip contributes "123.zip"
// and the text before it has no effect. A name with fewer than two dots gives an empty password.
// The test for last == 0 keeps last - 1 from wrapping.
std::string pack_password(const std::string& file_name) {
  const auto last = file_name.rfind('.');
  if (last == std::string::npos || last == 0) return {};
  const auto middle = file_name.rfind('.', last - 1);
  if (middle == std::string::npos) return {};
  const char* env = std::getenv("QL_PACK_SECRET");
  const std::string secret = env && *env ? env : "quillon-cursor-pack";
  return sha256_hex(secret + ":" + file_name.substr(middle + 1)).substr(0, 8);
}

// Turns each usable state of skin.json into a cursor, then zips the cursors with a config. A state
// that cannot be converted is left out without failing the pack; nullopt comes back when none
// remains or when an archive step fails.
std::optional<std::string> build_upload_pack(const std::string& package, const std::string& name,
                                             const std::string& password) {
  Zip in = open_bytes(package);
  if (!in) return std::nullopt;
  auto manifest_text = read_entry(in.get(), "skin.json");
  // Parsing without exceptions yields a discarded value for bad JSON, so malformed and absent
  // manifests both fail the object test below. A missing "states" reads as null there and fails
  // too.
  json manifest = manifest_text ? json::parse(*manifest_text, nullptr, false) : json();
  if (!manifest.is_object() || !manifest["states"].is_object()) return std::nullopt;

  std::map<std::string, std::string> files;  // name in the pack -> bytes
  json config = {{"configData", json::array()}, {"name", name}};
  for (const auto& [key, state] : manifest["states"].items()) {
    auto reg = registry_names().find(key);
    if (reg == registry_names().end() || !state.is_object()) continue;
    const json frames = state.value("frames", json::array());
    const json hot = state.value("hotspot", json::array());
    // Without a listed first frame the path falls back to the key, as in arrow/0.png.
    const std::string first =
        !frames.empty() && frames[0].is_string() ? frames[0].get<std::string>() : key + "/0.png";
    auto png = read_entry(in.get(), first);
    // Anything but two non-negative integers counts as no hotspot, and 0, 0 is used.
    const bool hot_ok = hot.is_array() && hot.size() == 2 && hot[0].is_number_unsigned() &&
                        hot[1].is_number_unsigned();
    auto cur = png ? png_cursor(*png, hot_ok ? hot[0].get<std::uint32_t>() : 0,
                                hot_ok ? hot[1].get<std::uint32_t>() : 0)
                   : std::nullopt;
    // Skipping before both additions keeps the config from naming a file the pack does not hold.
    if (!cur) continue;
    files[key + ".cur"] = std::move(*cur);
    config["configData"].push_back({{"objKey", reg->second}, {"fileName", key + ".cur"}});
  }
  if (files.empty()) return std::nullopt;
  files["quillon-config.json"] = config.dump();

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out_src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_error_fini(&err);
  if (!out_src) return std::nullopt;
  // The archive drops its reference to the source when it closes. This extra one, released by the
  // holder below, keeps the finished bytes readable afterwards.
  zip_source_keep(out_src);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(out_src, zip_source_free);
  zip_t* out = zip_open_from_source(out_src, ZIP_TRUNCATE, nullptr);
  if (!out) return std::nullopt;
  for (const auto& [file, bytes] : files) {
    // Nothing is copied here: libzip reads the bytes during zip_close, so the files map must stay
    // unchanged until then.
    zip_source_t* s = zip_source_buffer(out, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = s ? zip_file_add(out, file.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_file_set_encryption(out, static_cast<zip_uint64_t>(index),
                                             ZIP_EM_TRAD_PKWARE, password.c_str()) != 0) {
      // An added source belongs to the archive and goes with zip_discard; only one that was never
      // added is freed by hand.
      if (s && index < 0) zip_source_free(s);
      zip_discard(out);
      return std::nullopt;
    }
  }
  // Compression, encryption and writing happen in this call. On failure the archive is still open
  // and has to be discarded.
  if (zip_close(out) != 0) {
    zip_discard(out);
    return std::nullopt;
  }
  zip_stat_t st;
  // Only after the close does the source hold the complete zip, so its size is asked for here and
  // then read back in one go.
  if (zip_source_stat(out_src, &st) != 0 || zip_source_open(out_src) != 0) return std::nullopt;
  std::string bytes(st.size, '\0');
  const zip_int64_t n = zip_source_read(out_src, bytes.data(), st.size);
  zip_source_close(out_src);
  if (n != static_cast<zip_int64_t>(st.size)) return std::nullopt;
  return bytes;
}

}  // namespace fake
