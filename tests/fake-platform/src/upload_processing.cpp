// What the platform does with a finished upload: it builds the set (queued, then running, then
// done after the configured processing time), gives it a catalogue entry under its upload id
// with one image per state taken from the package, a new version for every new package, and
// serves the cover as custom-cover.<ext>?v=N (an animated GIF as custom-cover-anim.png with
// its .gif twin beside it).
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "fake.h"

namespace fake {

namespace {

// The platform's Chinese state names of the roles, as its catalogue lists them.
struct RoleName {
  std::string_view key, name;
  bool mac;
};
constexpr RoleName kRoles[] = {
    {"arrow", "正常选择", true},
    {"help", "帮助选择", true},
    {"appStarting", "后台运行", false},
    {"wait", "忙", true},
    {"crosshair", "精确选择", true},
    {"ibeam", "文本选择", true},
    {"pen", "手写", false},
    {"no", "不可用", true},
    {"ns", "垂直调整大小", true},
    {"we", "水平调整大小", true},
    {"nwse", "沿对角线调整大小1", true},
    {"nesw", "沿对角线调整大小2", true},
    {"move", "移动", true},
    {"up", "候选", false},
    {"hand", "链接选择", true},
    {"pin", "位置选择", false},
    {"person", "个人选择", false},
    {"copy", "复制", true},
    {"zoomIn", "放大", true},
    {"zoomOut", "缩小", true},
    {"alias", "创建快捷方式", true},
};

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The first frame ("{key}/0.png", stored) of every state in a package, in package order. The
// central directory is read for names and offsets; anything that does not add up is skipped.
std::vector<std::pair<std::string, std::string>> first_frames(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  if (zip.size() < 22) return out;
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  std::size_t eocd = zip.size() - 22;
  while (le(zip, eocd, 4) != 0x06054b50) {
    if (eocd == 0 || zip.size() - eocd > 22 + 65535) return out;
    --eocd;
  }
  const std::size_t entries = le(zip, eocd + 10, 2);
  std::size_t at = le(zip, eocd + 16, 4);
  for (std::size_t n = 0; n < entries && at + 46 <= zip.size(); ++n) {
    if (le(zip, at, 4) != 0x02014b50) break;
    const std::uint32_t method = le(zip, at + 10, 2), size = le(zip, at + 20, 4);
    const std::size_t name_len = le(zip, at + 28, 2), extra = le(zip, at + 30, 2),
                      comment = le(zip, at + 32, 2), local = le(zip, at + 42, 4);
    if (at + 46 + name_len > zip.size()) break;
    const std::string name = zip.substr(at + 46, name_len);
    at += 46 + name_len + extra + comment;
    const auto slash = name.find('/');
    if (method != 0 || slash == std::string::npos || name.substr(slash) != "/0.png") continue;
    if (local + 30 > zip.size() || le(zip, local, 4) != 0x04034b50) continue;
    const std::size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    if (data + size > zip.size()) continue;
    out.emplace_back(name.substr(0, slash), zip.substr(data, size));
  }
  return out;
}

// The day a set went on the shelf, as the catalogue dates its skins (UTC+8, the platform's).
std::string shelf_date(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000 + 8 * 3600);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string cover_ext(const std::string& mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/webp") return "webp";
  if (mime == "image/gif") return "gif";
  return "png";
}

}  // namespace

std::string gray_png(std::uint32_t w, std::uint32_t h, const std::vector<unsigned char>& pixels) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), len);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<unsigned char*>(&pixels[static_cast<std::size_t>(y) * w]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void Fake::process_upload(SkinUpload& s, bool new_package, bool new_cover) {
  const std::string base = "uploads/" + s.id + "/";
  s.ready_ms = now_ms() + upload_process_ms_;
  if (new_package) {
    ++s.version;
    s.states = first_frames(s.package);
    for (const auto& [key, png] : s.states)
      put_file(base + "states/" + key + ".png", "image/png", png);
  }
  if (new_cover) {
    ++s.cover_rev;
    const std::string v = "?v=" + std::to_string(s.cover_rev);
    if (s.cover_mime == "image/gif" && s.cover.size() >= 10) {
      put_file(base + "custom-cover-anim.gif", "image/gif", s.cover);
      // The still the platform shows for an animated cover: a plain picture of its size.
      const std::uint32_t w = le(s.cover, 6, 2), h = le(s.cover, 8, 2);
      put_file(base + "custom-cover-anim.png", "image/png",
               gray_png(w, h, std::vector<unsigned char>(std::size_t{w} * h, 160)));
      s.cover_url = "{origin}/files/mem/" + base + "custom-cover-anim.png" + v;
    } else {
      const std::string file = "custom-cover." + cover_ext(s.cover_mime);
      put_file(base + file, s.cover_mime, s.cover);
      s.cover_url = "{origin}/files/mem/" + base + file + v;
    }
  } else if (s.cover.empty()) {
    s.cover_url.clear();
  }
}

std::string Fake::upload_status(const SkinUpload& s) const {
  const std::int64_t left = s.ready_ms - now_ms();
  if (left <= 0) return s.status;
  return left > upload_process_ms_ / 2 ? "queued" : "running";
}

const json* Fake::uploaded_skin(const std::string& id) {
  auto it = skins_uploaded_.find(id);
  if (it == skins_uploaded_.end() || upload_status(it->second) != "done") return nullptr;
  const SkinUpload& s = it->second;
  json win = json::array(), mac = json::array();
  for (const auto& role : kRoles) {
    bool present = false;
    for (const auto& [key, _png] : s.states) present = present || key == role.key;
    if (!present) continue;
    json entry = {{"name", role.name},
                  {"url", "{origin}/files/mem/uploads/" + s.id + "/states/" +
                              std::string(role.key) + ".png?v=" + std::to_string(s.version)}};
    win.push_back(entry);
    if (role.mac) mac.push_back(entry);
  }
  json tags = json::parse(s.fields.value("tagIds", "[]"), nullptr, false);
  const auto downloads = std::count(downloads_.begin(), downloads_.end(), s.id);
  json& record = uploaded_records_[id];
  record = {{"id", s.id},
            {"name", s.fields.value("name", "")},
            {"description", s.fields.value("description", "")},
            {"coverUrl", s.cover_url.empty() ? json() : json(s.cover_url)},
            {"nickName", nick_name_},
            {"avatarUrl", avatar_url_},
            {"userId", catalog_.value("user", json::object()).value("userId", "")},
            {"downloadCount", downloads},
            {"onShelfDate", s.listed_ms ? shelf_date(s.listed_ms) : ""},
            {"isFree", true},
            {"tagIds", tags.is_array() ? tags : json::array()},
            {"version", s.version},
            {"winList", win},
            {"macList", mac}};
  return &record;
}

const json* Fake::any_skin(const std::string& id) {
  if (const json* s = find_skin(id)) return s;
  return uploaded_skin(id);
}

void Fake::submit_review(SkinUpload& s) {
  // Without a review delay the request waits for the admin call, as tests expect.
  s.review_due_ms = review_ms_ ? std::max(now_ms(), s.ready_ms) + *review_ms_ : 0;
}

void Fake::settle_reviews() {
  const std::int64_t now = now_ms();
  for (auto& [id, s] : skins_uploaded_) {
    if (s.review_due_ms == 0 || now < s.review_due_ms || upload_status(s) != "done") continue;
    s.review_due_ms = 0;
    if (s.review == "pending") {
      s.review = "listed";
      s.listed_ms = now;
    }
    if (s.edit == "pending") s.edit.clear();
  }
}

std::vector<json> Fake::listed_uploads() {
  std::vector<json> out;
  for (const auto& [id, s] : skins_uploaded_)
    if (s.review == "listed")
      if (const json* record = uploaded_skin(id)) out.push_back(*record);
  return out;
}

}  // namespace fake
