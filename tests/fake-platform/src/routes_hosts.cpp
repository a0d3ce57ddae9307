// WeChat's QR pages and long poll, the skin pack download, and the image and file hosts.
#include <algorithm>
#include <thread>

#include "fake.h"

namespace fake {

namespace {

// A QR-looking 29 x 29 module picture, enough for a page to show; nothing reads it back.
std::string qr_png() {
  // The picture is 29 * 8 = 232 pixels on a side, and rows holds one grey byte per pixel, row
  // after row.
  constexpr int modules = 29, scale = 8, size = modules * scale;
  std::vector<unsigned char> rows(static_cast<std::size_t>(size) * size);
  auto dark = [](int x, int y) {
    // Works on the distance from the centre (3,3) of a 7 x 7 corner square, taking the larger of
    // the two axes. Distances 0 and 1 give the dark 3 x 3 core, 2 the light ring and 3 the dark
    // border.
    auto finder = [](int fx, int fy) {
      int d = std::max(std::abs(fx - 3), std::abs(fy - 3));
      return d == 0 || d == 1 || d == 3;
    };
    if (x < 7 && y < 7) return finder(x, y);
    if (x >= modules - 7 && y < 7) return finder(x - (modules - 7), y);
    if (x < 7 && y >= modules - 7) return finder(x, y - (modules - 7));
    // Outside the three corner squares a fixed formula picks the modules, so each run draws the
    // same picture. For x=10, y=10 it gives (70 + 130 + 100) % 5 = 0, which is dark.
    return ((x * 7 + y * 13 + x * y) % 5) < 2;
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) rows[y * size + x] = dark(x / scale, y / scale) ? 0 : 255;
  return gray_png(size, size, rows);
}

// Tells whether a relative path stays below the directory it is joined to. It walks the segments
// between slashes and refuses empty ones, "." and "..", so "/a", "a//b", "a/" and "../a" fail
// while "a/b.png" passes.
bool safe_rel_path(const std::string& rel) {
  if (rel.empty() || rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos)
    return false;
  std::size_t start = 0;
  // The bound is <= and not <, so a trailing slash gets one more round: for "a/" start becomes 2,
  // the segment is empty and the path is refused.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    std::string seg = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Percent-encodes the bytes outside the unreserved set, so a value can't end its query parameter
// early: "a&b" becomes "a%26b". UTF-8 text is encoded byte by byte.
std::string url_encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because ch >> 4 indexes hex; a negative char would index before
  // its start, and isalnum would be undefined for it.
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~')
      out.push_back(static_cast<char>(ch));
    else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 15]);
    }
  }
  return out;
}

// Escapes in one pass over the input, so the ampersands it writes are not escaped again. Bytes of
// UTF-8 sequences go through unchanged.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

void Fake::routes_wechat() {
  // Drawn once at registration. The /connect/qrcode/ route in routes_files sends this same picture
  // for any uuid.
  qr_png_ = qr_png();
  add("GET", "/connect/qrconnect",
      {.api = false, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         // A page body set by a test replaces the whole built page, and the uuid and confirm
         // settings then have no effect on it.
         if (qr_page_body_) {
           c.res.set_content(*qr_page_body_, "text/html; charset=utf-8");
           return;
         }
         // Without a uuid set by a test, each page load gets a fresh one.
         std::string uuid = qr_uuid_ ? *qr_uuid_ : random_token(16);
         std::string confirm = "/connect/confirm?uuid=" + url_encode_component(uuid) +
                               "&redirect_uri=" + url_encode_component(c.query("redirect_uri")) +
                               "&state=" + url_encode_component(c.query("state"));
         std::string refresh;
         // The page goes on to /connect/confirm by itself when a confirm code is set, standing in
         // for the scan. The delay is cut to whole seconds: 1500 ms gives 1 and 900 ms gives 0.
         // The link is HTML-escaped because it sits in an attribute and contains "&".
         if (confirm_code_)
           refresh = "<meta http-equiv=\"refresh\" content=\"" +
                     std::to_string(confirm_delay_ms_ / 1000) + ";url=" + html_escape(confirm) +
                     "\">";
         std::string page =
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>微信登录</title>" +
             refresh +
             "</head><body><div class=\"main\"><img class=\"qrcode lightBorder\" "
             "src=\"/connect/qrcode/" +
             uuid +
             "\" alt=\"\"><p class=\"title\">使用微信扫一扫登录</p>"
             "<p class=\"app\">" +
             html_escape(c.query("appid")) +
             "</p></div>"
             "<script>window.QRLogin={uuid:\"" +
             uuid + "\"};</script></body></html>";
         c.res.set_content(page, "text/html; charset=utf-8");
       }});
  add("GET", "/connect/confirm",
      {.api = false, .handler = [this](Ctx& c) {
         std::lock_guard lock(mu_);
         std::string redirect = c.query("redirect_uri");
         std::string code = confirm_code_.value_or("fake-wx-code");
         std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
         // A confirm_state_ set by a test takes the place of the state the client sent, so a
         // mismatched state can be played back.
         c.res.set_redirect(redirect + sep + "code=" + url_encode_component(code) + "&state=" +
                                url_encode_component(confirm_state_.value_or(c.query("state"))),
                            302);
       }});
  add("GET", "/clientCallback.html", {.api = false, .handler = [](Ctx& c) {
                                        c.res.set_content(
                                            "<!DOCTYPE html><html><body>signed in</body></html>",
                                            "text/html; charset=utf-8");
                                      }});
  add("GET", "/connect/l/qrconnect",
      {.api = false, .handler = [this](Ctx& c) {
         PollReply r;
         bool scripted = false;
         int idle;
         {
           // Takes one scripted reply per poll and copies the idle time, then lets go of the lock,
           // since hold() and log_update() below lock mu_ themselves.
           std::lock_guard lock(mu_);
           if (!poll_script_.empty()) {
             r = poll_script_.front();
             poll_script_.pop_front();
             scripted = true;
           }
           idle = poll_idle_ms_;
         }
         // With no script left, the poll waits poll_idle_ms_ and answers 408, as a long poll does
         // when nothing happened.
         if (!scripted) r.errcode = 408;
         int wait = scripted ? r.delay_ms : idle;
         if (wait > 0) hold(wait);
         // A scripted body is sent word for word. Otherwise the reply is built from errcode and
         // code; an idle poll yields window.wx_errcode=408;window.wx_code=''; and a scripted reply
         // without errcode also gets 408.
         std::string body = r.body
                                ? *r.body
                                : "window.wx_errcode=" + std::to_string(r.errcode.value_or(408)) +
                                      ";window.wx_code='" + r.code + "';";
         log_update(c.seq, [&](json& e) { e["poll_reply"] = body; });
         c.res.set_content(body, "text/javascript");
       }});
}

void Fake::routes_files() {
  add("GET", "/cursors/enableDownloadCursor",
      {.token = true, .handler = [this](Ctx& c) {
         std::string id = c.query("cursorId");
         if (c.query("platform") != "win")
           return fail(c, 400, "PLATFORM_INVALID", "platform must be win");
         // The id becomes part of a file name below, so it is held to letters, digits, "-" and
         // "_". The upload lookup comes first and needs no such check, being a plain map lookup.
         bool id_ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char ch) {
           return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
         });
         {
           // A built upload: its own pack, in the catalogue's form and under its rules.
           std::lock_guard lock(mu_);
           auto up = skins_uploaded_.find(id);
           // An upload in a state other than "done" falls through to the pack files on disk, and
           // ends as 404 if none has its id.
           if (up != skins_uploaded_.end() && upload_status(up->second) == "done") {
             const SkinUpload& s = up->second;
             const std::string file_name = "skin-" + s.id + ".pack.zip";
             // The password is derived from the same file name that goes out in
             // Content-Disposition; change the two together.
             auto pack = build_upload_pack(s.package, s.fields.value("name", s.id),
                                           pack_password(file_name));
             if (!pack) return fail(c, 404, "CURSOR_NOT_FOUND", "资源不存在");
             downloads_.push_back(id);
             c.res.set_header("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
             c.res.set_header("x-cursor-version", std::to_string(s.version));
             c.res.status = 200;
             c.res.set_content(*pack, "application/zip");
             return;
           }
         }
         json meta = json::object();
         if (id_ok)
           if (auto text = read_data_file("packs/" + id + ".json")) {
             // Broken JSON gives a discarded value, not an exception. That and any non-object
             // become an empty object, so the value() calls below work and fall back to their
             // defaults.
             meta = json::parse(*text, nullptr, false);
             if (!meta.is_object()) meta = json::object();
           }
         std::string file = meta.value("file", id + ".zip");
         // The file name may come from the metadata and not from the id, so it is checked as a
         // path in its own right.
         auto bytes = id_ok && safe_rel_path(file) ? read_data_file("packs/" + file) : std::nullopt;
         if (!bytes) return fail(c, 404, "CURSOR_NOT_FOUND", "资源不存在");
         {
           // A download is recorded once its bytes are at hand, so failed requests don't show up
           // in the list.
           std::lock_guard lock(mu_);
           downloads_.push_back(id);
         }
         std::string disposition =
             meta.contains("disposition")
                 ? meta["disposition"].get<std::string>()
                 : "attachment; filename=\"" + meta.value("fileName", file) + "\"";
         // An empty "disposition" in the metadata sends no header at all, while a missing one gets
         // the default built from fileName or file.
         if (!disposition.empty()) c.res.set_header("Content-Disposition", disposition);
         if (meta.contains("version"))
           c.res.set_header("x-cursor-version", meta["version"].is_string()
                                                    ? meta["version"].get<std::string>()
                                                    : meta["version"].dump());
         c.res.status = 200;
         c.res.set_content(*bytes, "application/zip");
         // Sent with chunked framing and no Content-Length when the test asks for it.
         if (meta.value("chunked", false)) c.res.set_header("Transfer-Encoding", "chunked");
       }});

  // Builds the handler of one static host. The prefix and directory are captured by value because
  // the handler outlives this function.
  auto host = [this](const std::string& prefix, const std::string& dir) {
    return [this, prefix, dir](Ctx& c) {
      // As an image service configured for web pages does: canvas reads of its images work.
      c.res.set_header("Access-Control-Allow-Origin", "*");
      // Decoding comes before the path check; the other way round "%2e%2e/a" would pass the check
      // and turn into "../a" afterwards.
      std::string rel = percent_decode(c.path.substr(prefix.size()));
      if (!safe_rel_path(rel)) return fail(c, 404, "NOT_FOUND", "not found");
      // The image service's thumbnail query: only the resize form is understood, optionally
      // followed by "/format,png" (the browser mode's try-on asks for that); no conversion.
      if (c.has_query("x-oss-process")) {
        std::string p = c.query("x-oss-process");
        const std::string form = "image/resize,w_";
        const std::string png = "/format,png";
        // For "image/resize,w_240/format,png" the ending is cut off first, which leaves
        // "image/resize,w_240" and then w = "240".
        const bool as_png = p.size() > png.size() && p.ends_with(png);
        if (as_png) p.resize(p.size() - png.size());
        std::string w = p.rfind(form, 0) == 0 ? p.substr(form.size()) : "";
        // At most five digits, so std::stoi below can't overflow: the largest width is 99999.
        if (w.empty() || w.size() > 5 || !std::all_of(w.begin(), w.end(), ::isdigit)) {
          c.res.status = 400;
          c.res.set_content("bad x-oss-process", "text/plain");
          return;
        }
        // The asked width and format are noted in the request log, where a test can read them.
        log_update(c.seq, [&](json& e) {
          e["resize_w"] = std::stoi(w);
          if (as_png) e["format"] = "png";
        });
      }
      // "mem" is not a directory but the map mem_files_, whose values hold the content type first
      // and the bytes second.
      if (dir == "mem") {
        std::lock_guard lock(mu_);
        auto it = mem_files_.find(rel);
        if (it == mem_files_.end()) return fail(c, 404, "NOT_FOUND", "not found");
        c.res.set_content(it->second.second, it->second.first);
        return;
      }
      auto bytes = read_data_file(dir + "/" + rel);
      if (!bytes) {
        c.res.status = 404;
        c.res.set_content("not found", "text/plain");
        return;
      }
      serve_file(c, *bytes, rel);
    };
  };
  // Static hosts answer any path below their prefix, so they are matched by prefix.
  prefix_routes_.push_back({"/img/", {.api = false, .handler = host("/img/", "img")}});
  // Must stand before "/files/": dispatch takes the first prefix that matches, and "/files/" also
  // matches paths below "/files/mem/".
  prefix_routes_.push_back({"/files/mem/", {.api = false, .handler = host("/files/mem/", "mem")}});
  prefix_routes_.push_back({"/files/", {.api = false, .handler = host("/files/", "files")}});
  prefix_routes_.push_back({"/connect/qrcode/", {.api = false, .handler = [this](Ctx& c) {
                                                   c.res.set_content(qr_png_, "image/png");
                                                 }}});
}

}  // namespace fake
