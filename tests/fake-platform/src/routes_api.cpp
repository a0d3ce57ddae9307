// Catalogue, account and upload endpoints of the web API, answering from DATA/catalog.json
// and the in-memory state of this run.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "fake.h"

namespace fake {

namespace {

// Registers HTTP handlers that answer from the catalogue and change the run's state, with small
// parsing helpers beside them. Handlers that touch shared state take mu_ first; helpers such as
// find_skin, user_record and store_multipart do not lock, so their callers must hold it. Phone
// login runs captcha, sendCode, then loginByCode, each step leaving an entry that the next one
// looks up. A chunked upload opens a session, appends chunks in order, and is then named in the
// create or update form, where finish_upload verifies the bytes and moves the set into its review
// state.
int page_param(const Ctx& c) {
  std::string p = c.query("page");
  // Missing, non-digit or longer values fall back to page 1. The limit of six digits keeps
  // std::stoi in range, and the max below turns "0" into 1, so page_of can subtract 1 without
  // going negative.
  if (p.empty() || p.size() > 6 || !std::all_of(p.begin(), p.end(), ::isdigit)) return 1;
  return std::max(1, std::stoi(p));
}

std::string ascii_lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of UTF-8 text can be where char is signed.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// 1 to 40 characters, each a CJK ideograph U+4E00..U+9FA5, an ASCII letter or digit, '_' or '-'.
bool nickname_ok(const std::string& s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (std::isalnum(c) || c == '_' || c == '-') {
      ++i;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      // Joins the payload bits of a three-byte UTF-8 sequence. For E4 B8 AD that is 0x4000 |
      // 0x0E00 | 0x2D = U+4E2D, which lies inside the accepted range.
      char32_t cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (cp < 0x4E00 || cp > 0x9FA5) return false;
      i += 3;
    } else {
      // Also reached by two-byte and four-byte lead bytes, and by a three-byte sequence that the
      // end of the string cuts short.
      return false;
    }
    // Counts characters rather than bytes, so 40 ideographs pass although they take 120 bytes.
    ++count;
  }
  return count >= 1 && count <= 40;
}

std::string mime_of(const std::string& name) {
  // The last dot decides, so "a.b.PNG" gives "png". A name without a dot gives an empty extension,
  // which is not in the table and ends as application/octet-stream.
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : ascii_lower(name.substr(dot + 1));
  static const std::map<std::string, std::string> types = {{"png", "image/png"},
                                                           {"gif", "image/gif"},
                                                           {"jpg", "image/jpeg"},
                                                           {"jpeg", "image/jpeg"},
                                                           {"webp", "image/webp"},
                                                           {"tif", "image/tiff"},
                                                           {"tiff", "image/tiff"},
                                                           {"zip", "application/zip"},
                                                           {"json", "application/json"},
                                                           {"svg", "image/svg+xml"},
                                                           {"html", "text/html; charset=utf-8"},
                                                           {"cur", "image/x-win-bitmap"},
                                                           {"ani", "application/x-navi-animation"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// Describes a stored multipart request part by part. Optional values become null when absent,
// which keeps a part without a filename distinct from one whose filename is empty.
json StoredUpload::to_json() const {
  json list = json::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // The text is included just for parts that have no filename and hold at most 4096 bytes;
    // others get null there and can be compared through size and sha256.
    list.push_back({{"index", i},
                    {"name", p.name},
                    {"name_extended", p.name_extended},
                    {"filename", p.filename ? json(*p.filename) : json()},
                    {"filename_raw", p.filename_raw ? json(*p.filename_raw) : json()},
                    {"content_type", p.content_type ? json(*p.content_type) : json()},
                    {"disposition", p.disposition},
                    {"header_lines", p.header_lines},
                    {"size", p.data.size()},
                    {"sha256", sha256_hex(p.data)},
                    {"text", p.filename || p.data.size() > 4096 ? json() : json(p.data)}});
  }
  return {{"id", id},
          {"seq", seq},
          {"path", path},
          {"content_type", content_type},
          {"error", error.empty() ? json() : json(error)},
          {"parts", list}};
}

// Reports progress by byte counts and a checksum verdict, without putting the file bytes in the
// output.
json UploadSession::to_json() const {
  json list = json::array();
  for (const auto& f : files) {
    // sha256_ok has three states: null while the received size differs from the declared one, then
    // true or false once the sizes agree and the hash can be compared.
    bool complete = f.data.size() == f.size;
    list.push_back({{"field", f.field},
                    {"mime", f.mime},
                    {"name", f.name},
                    {"sha256", f.sha256},
                    {"size", f.size},
                    {"received", f.data.size()},
                    {"sha256_ok", complete ? json(sha256_hex(f.data) == f.sha256) : json()}});
  }
  return {{"id", id},
          {"request", request},
          {"files", list},
          {"max_chunk", max_chunk},
          {"finished", finished}};
}

// Parses the request body and keeps the result even when parsing fails, with the reason in error,
// so callers must test error before using parts. Returns the index of the new entry in uploads_.
// The caller must hold mu_.
std::size_t Fake::store_multipart(Ctx& c) {
  StoredUpload u;
  u.id = next_upload_++;
  u.seq = c.seq;
  u.path = c.path;
  u.content_type = content_type_of(c.req);
  auto boundary = multipart_boundary(u.content_type);
  // Without a boundary the body cannot be split, so parsing is skipped and the boundary error is
  // kept instead.
  if (!boundary) {
    u.error = boundary.error();
  } else {
    auto parts = parse_multipart(c.body, *boundary);
    if (!parts)
      u.error = parts.error();
    else
      u.parts = std::move(*parts);
  }
  // Links the request's log entry to the stored upload, if that entry exists. This has to come
  // before the push_back below, which moves from u and would leave u.error unspecified.
  auto it = log_.find(c.seq);
  if (it != log_.end()) {
    it->second["upload_id"] = u.id;
    if (!u.error.empty()) it->second["multipart_error"] = u.error;
  }
  uploads_.push_back(std::move(u));
  return uploads_.size() - 1;
}

// Returns the whole file as bytes, or nullopt when no data directory is configured, the path is
// refused, or the file cannot be opened.
std::optional<std::string> Fake::read_data_file(const std::filesystem::path& rel) const {
  if (opts_.data.empty()) return std::nullopt;
  // Each path component is tested before the disk is touched: "a/../b" is refused for its "..",
  // and a backslash in a component refuses the path too.
  for (const auto& part : rel)
    if (part == ".." || part == "." || part.string().find('\\') != std::string::npos)
      return std::nullopt;
  std::ifstream in(opts_.data / rel, std::ios::binary);
  // The directory test is separate because on some platforms opening a directory as a stream
  // succeeds and the failure would show up only on reading.
  if (!in || std::filesystem::is_directory(opts_.data / rel)) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The content type comes from the extension of name, not from the bytes, so name must carry the
// right extension.
void Fake::serve_file(Ctx& c, const std::string& bytes, const std::string& name) {
  c.res.status = 200;
  c.res.set_content(bytes, mime_of(name));
}

// Cuts a full skin record down to the fields used in lists. Keys missing from the record are left
// out rather than set to null. downloadCount and onShelfDate must stay in the list, because the
// list routes sort the cards after this cut.
json Fake::card(const json& s) const {
  json out = json::object();
  for (const char* k : {"id", "name", "coverUrl", "nickName", "avatarUrl", "userId",
                        "downloadCount", "onShelfDate", "isFree"})
    if (s.contains(k)) out[k] = s[k];
  return out;
}

// Pages count from 1. With a page size of 12, page 3 starts at index 24 and ends at 35. A page
// past the end gives an empty list, while total still counts every item.
json Fake::page_of(const std::vector<json>& items, int page) const {
  int size = catalog_.value("pageSize", 12);
  json list = json::array();
  std::size_t start = static_cast<std::size_t>(page - 1) * size;
  for (std::size_t i = start; i < items.size() && i < start + size; ++i) list.push_back(items[i]);
  return {{"list", list}, {"total", items.size()}};
}

// Looks in the catalogue first and then in ai_skins_, so the catalogue wins when an id is in both.
// The result points into shared state and must not be used after mu_ is released; nullptr means no
// match.
const json* Fake::find_skin(const std::string& id) const {
  if (!catalog_.contains("skins")) return nullptr;
  for (const auto& s : catalog_["skins"])
    if (s.value("id", "") == id) return &s;
  for (const auto& s : ai_skins_)
    if (s.value("id", "") == id) return &s;
  return nullptr;
}

// Starts from the catalogue's user and lays the current nickname and avatar over it, so changes
// made through the update routes show up at once.
json Fake::user_record(const std::string& token) const {
  json u = catalog_.value("user", json::object());
  u["nickName"] = nick_name_;
  u["avatarUrl"] = avatar_url_;
  // The small avatar falls back to the current one when the catalogue gives none or null.
  if (!u.contains("avatarUrlSmall") || u["avatarUrlSmall"].is_null())
    u["avatarUrlSmall"] = avatar_url_;
  // A phone is on record only for tokens issued by loginByCode; for other tokens the catalogue's
  // phone, if there is one, stays.
  auto it = token_phone_.find(token);
  if (it != token_phone_.end()) u["phone"] = it->second;
  return u;
}

void Fake::routes_catalog() {
  add("GET", "/home/data", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        json home = catalog_.value("home", json::object());
        // Turns a list of ids from the home section into cards. Ids that find_skin does not know
        // are dropped, so a list can come out shorter than configured.
        auto cards = [&](const char* key) {
          json list = json::array();
          for (const auto& id : home.value(key, json::array()))
            if (const json* s = find_skin(id.get<std::string>())) list.push_back(card(*s));
          return list;
        };
        ok(c, {{"maximumDownloadsList", cards("maximumDownloads")},
               {"recommendedPointerList", cards("recommended")},
               {"latestUploadList", cards("latest")},
               {"excellentCreatorList", home.value("creators", json::array())}});
      }});
  add("GET", "/home/catalogStamp", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        // A stamp set during the run takes precedence over the catalogue's, and "1" is the
        // fallback when neither exists.
        ok(c, {{"stamp", stamp_ ? *stamp_ : catalog_.value("stamp", "1")}});
      }});
  add("GET", "/home/notice", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        // notice_set_ separates "set to no notice" from "not set": the first answers null even
        // when the catalogue has a notice, the second uses the catalogue's.
        ok(c,
           {{"notice", notice_set_ ? notice_.value_or(json()) : catalog_.value("notice", json())}});
      }});
  add("GET", "/tag/liteList", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        ok(c, {{"list", catalog_.value("tags", json::array())}});
      }});

  // Takes the items by value so that it can reorder its own copy. "hot" sorts by downloads, and
  // any other value, including an empty one, by shelf date. The sort is stable, so ties keep their
  // incoming order and pages stay consistent between requests.
  auto sorted = [this](std::vector<json> items, const std::string& sort) {
    if (sort == "hot")
      std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        return a.value("downloadCount", 0) > b.value("downloadCount", 0);
      });
    else
      std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        // Dates are compared as text, newest first, which matches time order only for formats that
        // sort that way, such as year-month-day. Records without a date go last.
        return a.value("onShelfDate", "") > b.value("onShelfDate", "");
      });
    return items;
  };
  add("GET", "/cursors/listByTagId", {.handler = [this, sorted](Ctx& c) {
        std::lock_guard lock(mu_);
        std::vector<json> items;
        // Leaving tagId out lists everything, while an empty tagId is still a filter and matches
        // just records tagged with an empty string.
        bool any_tag = !c.has_query("tagId");
        std::string tag = c.query("tagId");
        for (const auto& s : catalog_.value("skins", json::array())) {
          auto tags = s.value("tagIds", json::array());
          // The tag is compared as a JSON string, so a numeric 3 in tagIds does not match tagId=3
          // but "3" does.
          if (any_tag || std::find(tags.begin(), tags.end(), json(tag)) != tags.end())
            items.push_back(card(s));
        }
        for (const auto& s : listed_uploads()) {
          auto tags = s.value("tagIds", json::array());
          if (any_tag || std::find(tags.begin(), tags.end(), json(tag)) != tags.end())
            items.push_back(card(s));
        }
        ok(c, page_of(sorted(items, c.query("sort")), page_param(c)));
      }});
  add("GET", "/cursors/search", {.handler = [this, sorted](Ctx& c) {
        std::lock_guard lock(mu_);
        std::string q = ascii_lower(c.query("searchValue"));
        std::vector<json> items;
        std::vector<json> skins = catalog_.value("skins", std::vector<json>{});
        for (auto& s : listed_uploads()) skins.push_back(std::move(s));
        for (const auto& s : skins) {
          // The newline keeps a match from running across both fields: name "ab" and nickname "cd"
          // are not found by "bc".
          std::string hay = ascii_lower(s.value("name", "") + "\n" + s.value("nickName", ""));
          // An empty search value matches every skin.
          if (q.empty() || hay.find(q) != std::string::npos) items.push_back(card(s));
        }
        ok(c, page_of(sorted(items, c.query("sort")), page_param(c)));
      }});
  add("GET", "/cursors/detailData", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        const json* s = find_skin(c.query("cursorsId"));
        if (!s) s = uploaded_skin(c.query("cursorsId"));
        if (!s) return fail(c, 404, "CURSOR_NOT_FOUND", "资源不存在");
        json cursors = card(*s);
        // The author's name and avatar are moved out of the card, since the reply carries them in
        // its own user object.
        cursors.erase("nickName");
        cursors.erase("avatarUrl");
        cursors["description"] = s->value("description", "");
        cursors["private"] = s->value("private", false);
        cursors["version"] = s->value("version", 1);
        cursors["cursorWebSiteUrlPrefix"] = "{origin}/cursor/";
        ok(c, {{"cursors", cursors},
               {"user",
                {{"nickName", s->value("nickName", "")},
                 {"avatarUrl", s->value("avatarUrl", "")},
                 {"userId", s->value("userId", "")}}},
               {"favoriteOrNot", c.token.has_value() && favorites_.count(s->value("id", "")) > 0},
               {"winList", s->value("winList", json::array())},
               {"macList", s->value("macList", json::array())}});
      }});
  // Builds the handler for both directions, with on captured by value because the returned lambda
  // outlives this call.
  auto collect = [this](bool on) {
    return [this, on](Ctx& c) {
      std::lock_guard lock(mu_);
      std::string id = c.body_json ? c.body_json->value("cursorId", "") : "";
      // Checked for removal as well, so taking back a favourite whose id no longer resolves
      // answers 404 and leaves the set alone.
      if (!any_skin(id)) return fail(c, 404, "CURSOR_NOT_FOUND", "资源不存在");
      if (on)
        favorites_.insert(id);
      else
        favorites_.erase(id);
      ok(c, nullptr);
    };
  };
  add("POST", "/cursors/collection", {.token = true, .handler = collect(true)});
  add("POST", "/cursors/unCollection", {.token = true, .handler = collect(false)});
  add("GET", "/cursors/myCollection", {.token = true, .handler = [this](Ctx& c) {
                                         std::lock_guard lock(mu_);
                                         std::vector<json> items;
                                         // Ids that no longer resolve are skipped before paging,
                                         // so total counts just the skins that can be shown.
                                         for (const auto& id : favorites_)
                                           if (const json* s = any_skin(id))
                                             items.push_back(card(*s));
                                         ok(c, page_of(items, page_param(c)));
                                       }});
  add("GET", "/cursors/myDownloadRecord", {.token = true, .handler = [this](Ctx& c) {
                                             std::lock_guard lock(mu_);
                                             std::vector<json> items;
                                             // Walks from the back so that the last recorded
                                             // download comes first. A skin recorded twice is
                                             // listed twice.
                                             for (auto it = downloads_.rbegin();
                                                  it != downloads_.rend(); ++it)
                                               if (const json* s = any_skin(*it))
                                                 items.push_back(card(*s));
                                             ok(c, page_of(items, page_param(c)));
                                           }});
}

void Fake::routes_account() {
  add("GET", "/login/captcha", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        json cap = catalog_.value("captcha", json::object());
        std::string id = "cap-" + random_token(12);
        // The expected gap position is kept under a fresh id for sendCode to check; the reply
        // leaves it out.
        captchas_[id] = cap.value("gapX", 180);
        ok(c, {{"captchaId", id},
               {"background", cap.value("background", "")},
               {"piece", cap.value("piece", "")},
               {"width", cap.value("width", 320)},
               {"height", cap.value("height", 180)},
               {"pieceSize", cap.value("pieceSize", 56)},
               {"pieceY", cap.value("pieceY", 60)}});
      }});
  add("POST", "/login/sendCode",
      {.need_sign = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         const json& b = *c.body_json;
         // The phone is read from c.sign while the captcha fields come from the body. Both are
         // dereferenced without a test, so this route depends on need_sign being set.
         std::string phone = c.sign->value("phone", "");
         bool solved = false;
         // "accept" passes without looking at the answer and "check" compares it. With any other
         // mode solved stays false, so each request ends in CAPTCHA_FAILED.
         if (captcha_mode_ == "accept") {
           solved = true;
         } else if (captcha_mode_ == "check") {
           std::string id = b.value("captchaId", "");
           auto it = captchas_.find(id);
           const json& track = b.contains("captchaTrack") ? b["captchaTrack"] : json();
           // The track must be an array of at most 600 points, each a pair of numbers. An empty
           // array passes, while a missing track becomes null and fails.
           bool track_ok =
               track.is_array() && track.size() <= 600 &&
               std::all_of(track.begin(), track.end(), [](const json& p) {
                 return p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number();
               });
           if (it != captchas_.end() && b.contains("captchaX") &&
               b["captchaX"].is_number_integer() && track_ok)
             solved = std::abs(b["captchaX"].get<int>() - it->second) <= 6;
           // The captcha is used up whether or not the answer was right, so another try needs a
           // new one from /login/captcha.
           if (it != captchas_.end()) captchas_.erase(it);
         }
         if (!solved) return fail(c, 400, "CAPTCHA_FAILED", "滑块验证失败");
         // Tested after the captcha, so a request wrong in both ways reports CAPTCHA_FAILED. A
         // valid number is 11 digits starting with 1.
         if (phone.size() != 11 || phone[0] != '1' ||
             !std::all_of(phone.begin(), phone.end(), ::isdigit))
           return fail(c, 400, "PHONE_INVALID", "手机号格式不正确");
         sent_codes_[phone] = sms_code_;
         ok(c, nullptr, "验证码已发送");
       }});
  add("POST", "/login/loginByCode", {.need_sign = true, .handler = [this](Ctx& c) {
                                       std::lock_guard lock(mu_);
                                       std::string phone = c.sign->value("phone", "");
                                       std::string code = c.sign->value("code", "");
                                       auto it = sent_codes_.find(phone);
                                       if (it == sent_codes_.end() || it->second != code)
                                         return fail(c, 400, "LOGIN_CODE_INVALID", "验证码错误");
                                       // A code works for one login. A wrong code returns before
                                       // this point and leaves the entry, so the user can try
                                       // again.
                                       sent_codes_.erase(it);
                                       std::string token = "tok-" + random_token(24);
                                       tokens_.insert(token);
                                       // Remembered so that user_record can show the phone that
                                       // belongs to this token.
                                       token_phone_[token] = phone;
                                       ok(c, {{"token", token}});
                                     }});
  add("POST", "/login/loginByWeChat", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        json code = c.body_json ? c.body_json->value("code", json()) : json();
        // Any non-empty string is accepted as a code and recorded in wechat_codes_. No phone is
        // stored for the token issued here.
        if (!code.is_string() || code.get<std::string>().empty())
          return fail(c, 400, "WECHAT_CODE_INVALID", "微信授权码无效");
        wechat_codes_.insert(code.get<std::string>());
        std::string token = "tok-" + random_token(24);
        tokens_.insert(token);
        ok(c, {{"token", token}});
      }});
  add("GET", "/login/logout", {.handler = [this](Ctx& c) {
        std::lock_guard lock(mu_);
        // A request without a token also succeeds, so logging out twice is harmless to the client.
        if (c.token) tokens_.erase(*c.token);
        ok(c, nullptr);
      }});
  add("GET", "/user/getUserInfo", {.token = true, .handler = [this](Ctx& c) {
                                     std::lock_guard lock(mu_);
                                     ok(c, user_record(*c.token));
                                   }});
  add("POST", "/user/clientInfo",
      {.token = true, .handler = [this](Ctx& c) {
         // Checks presence and type only and stores nothing, which is why no lock is taken. The
         // reply names the first key that fails, for example "missing osVersion".
         for (const char* k : {"os", "osVersion", "arch", "appVersion"})
           if (!c.body_json || !c.body_json->contains(k) || !(*c.body_json)[k].is_string())
             return fail(c, 400, "PARAM_INVALID", std::string("missing ") + k);
         ok(c, nullptr);
       }});
  add("POST", "/user/updateNickName",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         json nick = c.body_json ? c.body_json->value("nickName", json()) : json();
         // The type test must come first, because get<std::string> throws on a value that is not a
         // string.
         if (!nick.is_string() || !nickname_ok(nick.get<std::string>()))
           return fail(c, 400, "NICKNAME_INVALID", "昵称不合法");
         nick_name_ = nick.get<std::string>();
         ok(c, user_record(*c.token));
       }});
  add("POST", "/user/updateUserAvatar",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         // The request is stored before it is checked, so rejected avatars also appear in
         // uploads_. The reference stays usable because mu_ is held and nothing is appended to
         // uploads_ afterwards.
         auto& u = uploads_[store_multipart(c)];
         if (!u.error.empty()) return fail(c, 400, "MULTIPART_INVALID", u.error);
         // The first part named "file" that has a filename decides the outcome; parts after it are
         // not looked at.
         for (const auto& p : u.parts)
           if (p.name == "file" && p.filename) {
             std::string mime = p.content_type.value_or("");
             if (mime != "image/jpeg" && mime != "image/png" && mime != "image/webp")
               return fail(c, 400, "AVATAR_INVALID", "头像格式不支持");
             // The upload id keeps avatars with the same filename apart: upload 7 with me.png
             // becomes avatar/7-me.png.
             std::string name = "avatar/" + std::to_string(u.id) + "-" + *p.filename;
             put_file(name, mime, p.data);
             avatar_url_ = "{origin}/files/mem/" + name;
             return ok(c, {{"avatarUrl", avatar_url_}});
           }
         fail(c, 400, "AVATAR_MISSING", "没有头像文件");
       }});
}

void Fake::routes_upload() {
  add("POST", "/upload/session",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         // The object test has to precede the key lookup, since operator[] with a key throws on
         // arrays and strings.
         if (!c.body_json || !c.body_json->is_object() || !(*c.body_json)["files"].is_array() ||
             (*c.body_json)["files"].empty())
           return fail(c, 400, "UPLOAD_INVALID_FILES", "files missing");
         UploadSession s;
         s.id = "ses-" + random_token(16);
         s.request = *c.body_json;
         // The default is 2 MiB (2 * 1024 * 1024). The value is copied into the session, so a
         // later change of max_chunk_ does not affect sessions already open.
         s.max_chunk = max_chunk_.value_or(2097152);
         json files = json::array();
         for (const auto& f : (*c.body_json)["files"]) {
           static const std::set<std::string> keys = {"field", "mime", "name", "sha256", "size"};
           // Equal size plus the presence of every key means exactly these five keys, so a
           // descriptor with an extra key is refused.
           bool shape = f.is_object() && f.size() == keys.size();
           for (const auto& k : keys) shape = shape && f.contains(k);
           // shape is tested first because operator[] on a const object is undefined for a missing
           // key. The size must be a non-negative integer.
           if (!shape || !f["field"].is_string() || !f["mime"].is_string() ||
               !f["name"].is_string() || !f["sha256"].is_string() ||
               !f["size"].is_number_unsigned())
             return fail(c, 400, "UPLOAD_INVALID_FILES", "bad file descriptor");
           SessionFile sf{f["field"], f["mime"], f["name"], f["sha256"], f["size"], {}};
           if (sf.sha256.size() != 64 ||
               sf.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
             return fail(c, 400, "UPLOAD_INVALID_FILES", "bad sha256");
           // Resume: bytes of the same file that an earlier, unfinished session received.
           auto held = partial_by_sha_.find(sf.sha256 + ":" + std::to_string(sf.size));
           if (held != partial_by_sha_.end()) sf.data = held->second;
           // Read after the resumed bytes are in place, so the client is told to continue from
           // there.
           std::uint64_t received = sf.data.size();
           auto preset = preset_received_.find(sf.field);
           // A preset for the field overrides resumed bytes. The reply reports the preset as
           // given, while the zero-filled data is capped at the file size: preset 500 with size
           // 300 reports 500 and holds 300.
           if (preset != preset_received_.end()) {
             received = preset->second;
             sf.data.assign(std::min<std::uint64_t>(received, sf.size), '\0');
           }
           files.push_back({{"field", sf.field}, {"received", received}});
           s.files.push_back(std::move(sf));
         }
         // Built before s is moved into sessions_. Until that move nothing is stored, so a bad
         // descriptor leaves no half-made session behind.
         json data = {{"sessionId", s.id}, {"files", files}};
         // maxChunk is sent only when it was set explicitly; otherwise the default limit still
         // applies in /upload/chunk.
         if (max_chunk_) data["maxChunk"] = *max_chunk_;
         sessions_[s.id] = std::move(s);
         ok(c, data);
       }});
  add("GET", "/upload/session",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         auto it = sessions_.find(c.query("sessionId"));
         if (it == sessions_.end()) return fail(c, 404, "UPLOAD_NOT_FOUND", "上传会话不存在");
         json files = json::array();
         for (const auto& f : it->second.files)
           files.push_back({{"field", f.field}, {"received", f.data.size()}});
         json data = {{"sessionId", it->first}, {"files", files}};
         if (max_chunk_) data["maxChunk"] = *max_chunk_;
         ok(c, data);
       }});
  add("POST", "/upload/chunk",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         auto it = sessions_.find(c.query("sessionId"));
         if (it == sessions_.end()) return fail(c, 404, "UPLOAD_NOT_FOUND", "上传会话不存在");
         auto& s = it->second;
         std::string field = c.query("field");
         // If a session was opened with the same field twice, the first entry takes the chunks.
         auto f = std::find_if(s.files.begin(), s.files.end(),
                               [&](const SessionFile& x) { return x.field == field; });
         if (f == s.files.end()) return fail(c, 400, "UPLOAD_FIELD_UNKNOWN", "unknown field");
         std::string off = c.query("offset");
         // Nineteen digits at most keep std::stoull in range, as 9999999999999999999 is below
         // 2^64.
         if (off.empty() || off.size() > 19 || !std::all_of(off.begin(), off.end(), ::isdigit))
           return fail(c, 400, "UPLOAD_BAD_OFFSET", "bad offset");
         if (c.req.get_header_value("Content-Type") != "application/octet-stream")
           return fail(c, 400, "UPLOAD_BAD_TYPE", "chunks are application/octet-stream");
         std::uint64_t offset = std::stoull(off);
         // Chunks must join without gap or overlap. With 300 bytes held, offsets 200 and 400 both
         // get 409 along with received 300, from which the client can continue.
         if (offset != f->data.size())
           return fail(c, 409, "UPLOAD_CHUNK_GAP", "偏移不连续", {{"received", f->data.size()}});
         if (c.body.size() > s.max_chunk) return fail(c, 413, "UPLOAD_CHUNK_TOO_LARGE", "分片过大");
         // The sum cannot wrap, because offset was just shown to equal the number of bytes held.
         if (offset + c.body.size() > f->size)
           return fail(c, 400, "UPLOAD_CHUNK_OVERFLOW", "超出文件大小");
         f->data += c.body;
         // Kept by checksum and size so that a new session for the same file can resume from here.
         partial_by_sha_[f->sha256 + ":" + std::to_string(f->size)] = f->data;
         ok(c, {{"field", f->field}, {"received", f->data.size()}});
       }});

  // Builds the handler for create and update. It stores the form, checks the fields, takes in the
  // session's files, finds or makes the target, replaces what was sent, and then sets the review
  // state.
  auto finish_upload = [this](bool update) {
    return [this, update](Ctx& c) {
      std::lock_guard lock(mu_);
      auto& u = uploads_[store_multipart(c)];
      if (!u.error.empty()) return fail(c, 400, "MULTIPART_INVALID", u.error);
      std::map<std::string, std::string> fields;
      // These point into u.parts and stay valid because no further upload is stored while the lock
      // is held.
      const MultipartPart* file = nullptr;
      const MultipartPart* cover = nullptr;
      // When a name occurs more than once, the last part wins. File parts with names other than
      // "file" and "cover" are ignored.
      for (const auto& p : u.parts) {
        if (p.filename) {
          if (p.name == "file") file = &p;
          if (p.name == "cover") cover = &p;
        } else {
          fields[p.name] = p.data;
        }
      }
      // Only presence is required here, so an empty name or description passes.
      for (const char* k : {"tagIds", "name", "description", "publish"})
        if (!fields.count(k)) return fail(c, 400, "PARAM_INVALID", std::string("missing ") + k);
      // With exceptions turned off, malformed text gives a discarded value, which fails the array
      // test below. An empty array is allowed.
      json tags = json::parse(fields["tagIds"], nullptr, false);
      if (!tags.is_array() || tags.size() > 3) return fail(c, 400, "PARAM_INVALID", "tagIds");
      if (fields["publish"] != "0" && fields["publish"] != "1")
        return fail(c, 400, "PARAM_INVALID", "publish");
      std::string package, cover_bytes, cover_name, cover_mime;
      if (file) package = file->data;
      if (cover) {
        cover_bytes = cover->data;
        cover_name = cover->filename.value_or("");
        cover_mime = cover->content_type.value_or("");
      }
      // Files from a session replace those sent in the form under the same field.
      if (fields.count("uploadSession")) {
        auto it = sessions_.find(fields["uploadSession"]);
        if (it == sessions_.end()) return fail(c, 404, "UPLOAD_NOT_FOUND", "上传会话不存在");
        for (const auto& f : it->second.files) {
          // The size is compared first, which avoids hashing a file that is plainly incomplete.
          // One unfinished file fails the whole request.
          if (f.data.size() != f.size || sha256_hex(f.data) != f.sha256)
            return fail(c, 400, "UPLOAD_INCOMPLETE", "文件未传完或校验失败");
          if (f.field == "file") package = f.data;
          if (f.field == "cover") {
            cover_bytes = f.data;
            cover_name = f.name;
            cover_mime = f.mime;
          }
          // The file is complete, so its bytes no longer need to be offered for resuming.
          partial_by_sha_.erase(f.sha256 + ":" + std::to_string(f.size));
        }
        it->second.finished = true;
      }
      SkinUpload* target = nullptr;
      if (update) {
        auto it = skins_uploaded_.find(fields.count("uploadId") ? fields["uploadId"] : "");
        if (it == skins_uploaded_.end()) return fail(c, 404, "UPLOAD_NOT_FOUND", "作品不存在");
        target = &it->second;
      } else {
        // A new set must bring a package, while an update may omit it. The check precedes the id
        // counter, so a refused request uses up no number and creates no entry.
        if (package.empty()) return fail(c, 400, "UPLOAD_NO_PACKAGE", "缺少皮肤包");
        std::string id = "up" + std::to_string(next_skin_upload_++);
        target = &skins_uploaded_[id];
        target->id = id;
        target->created_ms = now_ms();
      }
      bool keep = fields.count("packMode") && fields["packMode"] == "keep";
      // packMode "keep" wins over a package that was sent, so the stored one is left alone.
      const bool new_package = !package.empty() && !keep;
      if (new_package) target->package = package;
      // New cover bytes take precedence over coverMode "remove", which counts only when no cover
      // was sent.
      if (!cover_bytes.empty()) {
        target->cover = cover_bytes;
        target->cover_name = cover_name;
        target->cover_mime = cover_mime;
        put_file("uploads/" + target->id + "/" + cover_name, cover_mime, cover_bytes);
      } else if (fields.count("coverMode") && fields["coverMode"] == "remove") {
        target->cover.clear();
        target->cover_name.clear();
      }
      // The fixed name matters, because /upload/pack builds its packUrl from the same path.
      if (new_package) put_file("uploads/" + target->id + "/skin.zip", "application/zip", package);
      // Replaces the earlier fields as a whole rather than merging them. tagIds stays as text
      // here, so /upload/pack parses it again.
      target->fields = fields;
      process_upload(*target, new_package, !cover_bytes.empty());
      // Changes to a listed set go to review while the set stays listed.
      if (target->review == "listed") {
        target->edit = "pending";
        target->edit_reason.clear();
        submit_review(*target);
      } else {
        // A set that is not listed takes its state from the form: "1" sends it to review and "0"
        // leaves it at "none". The old reason and due time are cleared first so that they do not
        // carry over from an earlier round.
        target->review = fields["publish"] == "1" ? "pending" : "none";
        target->review_reason.clear();
        target->review_due_ms = 0;
        if (target->review == "pending") submit_review(*target);
      }
      ok(c, {{"uploadId", target->id}});
    };
  };
  add("POST", "/upload/create", {.token = true, .handler = finish_upload(false)});
  add("POST", "/upload/update", {.token = true, .handler = finish_upload(true)});

  add("GET", "/upload/mine",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         std::vector<json> items;
         for (const auto& [id, s] : skins_uploaded_) {
           json item = {{"id", id},
                        {"name", s.fields.value("name", "")},
                        {"coverUrl", s.cover_url.empty() ? json() : json(s.cover_url)},
                        {"status", upload_status(s)},
                        {"progress", 100},
                        {"cursorId", id},
                        {"review", s.review}};
           // These keys appear only when they have a value, so clients must treat them as
           // optional.
           if (!s.review_reason.empty()) item["reviewReason"] = s.review_reason;
           if (!s.edit.empty()) item["edit"] = s.edit;
           if (!s.edit_reason.empty()) item["editReason"] = s.edit_reason;
           items.push_back(item);
         }
         json page = page_of(items, page_param(c));
         page["limit"] = 20;
         ok(c, page);
       }});
  add("GET", "/upload/pack",
      {.token = true, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         auto it = skins_uploaded_.find(c.query("uploadId"));
         if (it == skins_uploaded_.end()) return fail(c, 404, "UPLOAD_NOT_FOUND", "作品不存在");
         const auto& s = it->second;
         json tags = json::parse(s.fields.value("tagIds", "[]"), nullptr, false);
         // Points to the paths under which finish_upload stored the package and cover. Tags that
         // do not parse come back as an empty array, and a missing cover as null.
         ok(c, {{"packUrl", "{origin}/files/mem/uploads/" + s.id + "/skin.zip"},
                {"name", s.fields.value("name", "")},
                {"description", s.fields.value("description", "")},
                {"tagIds", tags.is_discarded() ? json::array() : tags},
                {"coverUrl", s.cover.empty() ? json()
                                             : json("{origin}/files/mem/uploads/" + s.id + "/" +
                                                    s.cover_name)}});
       }});
  // One handler body serves four routes; what is copied into the lambda because the loop's
  // temporary string is gone once the routes are registered.
  auto action = [this](const std::string& what) {
    return [this, what](Ctx& c) {
      std::lock_guard lock(mu_);
      std::string id = c.body_json ? c.body_json->value("uploadId", "") : "";
      auto it = skins_uploaded_.find(id);
      if (it == skins_uploaded_.end()) return fail(c, 404, "UPLOAD_NOT_FOUND", "作品不存在");
      SkinUpload& s = it->second;
      if (what == "delete") {
        drop_files("uploads/" + id + "/");
        uploaded_records_.erase(id);
        // Comes last in this branch, since it ends the life of the entry that s and it refer to.
        skins_uploaded_.erase(it);
      } else if (what == "publish") {
        s.review = "pending";
        s.review_reason.clear();
        submit_review(s);
      } else if (what == "withdraw") {
        s.review = "revoked";
        // Clears the due time along with the state, so no pending review date remains on a
        // withdrawn set.
        s.review_due_ms = 0;
      } else if (what == "discard") {
        // Withdrawn changes of a listed set: the set stays as it is.
        s.edit.clear();
        s.edit_reason.clear();
        // The due time is shared by first reviews and edits, so it is kept while the set itself is
        // still waiting for review.
        if (s.review != "pending") s.review_due_ms = 0;
      }
      ok(c, nullptr);
    };
  };
  for (const char* what : {"discard", "withdraw", "delete", "publish"})
    add("POST", std::string("/upload/") + what, {.token = true, .handler = action(what)});
}

}  // namespace fake
