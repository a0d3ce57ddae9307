// Dispatcher of the fake platform: request log, faults, signature checks, the Date header and
// the admin endpoints under /__fake/.
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake.h"

namespace fake {

// Wall clock time, since it is compared with timestamps made by clients and goes into the Date
// header.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Writes the HTTP date form in GMT, dropping the milliseconds: 0 gives "Thu, 01 Jan 1970 00:00:00
// GMT". The names come from fixed tables, so the locale has no say, and gmtime_r fills a local
// struct because requests run on several threads.
std::string http_date(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

json Fault::to_json() const {
  json j = {{"path", path},
            {"mode", mode},
            {"status", status},
            {"count", count},
            {"drip_bytes", drip_bytes},
            {"drip_interval_ms", drip_interval_ms},
            {"after_bytes", after_bytes},
            {"hold_ms", hold_ms},
            {"delay_ms", delay_ms},
            {"content_type", content_type},
            {"headers", headers}};
  // The body is listed by size alone. It may hold arbitrary bytes (body_base64), and dumping a
  // string that isn't UTF-8 makes the JSON library throw.
  j["body_size"] = body ? json(body->size()) : json(nullptr);
  j["declare_length"] = declare_length ? json(*declare_length) : json(nullptr);
  return j;
}

// Gives the Content-Type as the client sent it, taking off the prefix that register_routes puts
// before multipart types. Read the header through this function, or multipart requests won't be
// recognised.
std::string content_type_of(const httplib::Request& req) {
  std::string ct = req.get_header_value("Content-Type");
  if (ct.rfind(kRawMultipartPrefix, 0) == 0) ct.erase(0, kRawMultipartPrefix.size());
  return ct;
}

// A missing parameter and an empty one both give ""; has_query tells them apart.
std::string Ctx::query(const std::string& key) const {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}
bool Ctx::has_query(const std::string& key) const { return req.has_param(key); }

Fake::Fake(Options opts) : opts_(std::move(opts)) {}

namespace {

// Tests that each lead byte is followed by its continuation bytes. Callers use it to decide
// whether bytes can go into JSON as text.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // n is the number of continuation bytes the lead byte asks for; -1 marks a byte that can't
    // start a character.
    int n = c < 0x80             ? 0
            : (c & 0xE0) == 0xC0 ? 1
            : (c & 0xF0) == 0xE0 ? 2
            : (c & 0xF8) == 0xF0 ? 3
                                 : -1;
    // The last continuation byte must lie inside the string: a three-byte lead at 0 in a string of
    // size 2 gives 0 + 2 >= 2 and fails. The extra 1 keeps a plain ASCII byte at the end from
    // failing.
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

json headers_json(const httplib::Headers& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) {
    std::string key = name;
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The library adds these four entries to the headers itself; the client didn't send them.
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port")
      continue;
    std::string v = value;
    if (key == "content-type" && v.rfind(kRawMultipartPrefix, 0) == 0)
      v.erase(0, kRawMultipartPrefix.size());
    if (!out.contains(key)) {
      out[key] = v;
    } else {
      // The first repeat turns the plain string into an array, so a header sent twice reads as
      // ["a","b"] and one sent once stays a string.
      if (!out[key].is_array()) out[key] = json::array({out[key]});
      out[key].push_back(v);
    }
  }
  return out;
}

// Names as the client spelled them (the library keeps them sorted, not in sent order).
json header_names(const httplib::Headers& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers)
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
        name != "LOCAL_PORT")
      out.push_back(name);
  return out;
}

// Repeated parameters are gathered as in headers_json: "a=1&a=2" gives {"a":["1","2"]}.
json params_json(const httplib::Params& params) {
  json out = json::object();
  for (const auto& [k, v] : params) {
    if (!out.contains(k)) {
      out[k] = v;
    } else {
      if (!out[k].is_array()) out[k] = json::array({out[k]});
      out[k].push_back(v);
    }
  }
  return out;
}

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

// Loads the key and the catalogue, sets the start state and registers the routes. On false, error
// says why and the routes are not registered, so the object isn't ready to serve.
bool Fake::init(std::string& error) {
  auto key = PrivateKey::load_pem_file((opts_.pki / "api-private.pem").string());
  if (!key) {
    error = key.error();
    return false;
  }
  key_ = *key;
  if (!opts_.data.empty()) {
    std::ifstream in(opts_.data / "catalog.json");
    // A catalogue that can't be opened is accepted and leaves an empty object; one that opens but
    // doesn't parse is an error.
    if (in) {
      catalog_ = json::parse(in, nullptr, false);
      if (catalog_.is_discarded()) {
        error = "catalog.json is not JSON";
        return false;
      }
    }
  }
  if (!catalog_.is_object()) catalog_ = json::object();
  // reset_locked calls value() on "user", which throws on anything but an object, so another type
  // is replaced here first.
  if (!catalog_.value("user", json::object()).is_object()) catalog_["user"] = json::object();
  // Comes after the catalogue, from which it takes the nickname and avatar, and before load_store,
  // since a reset afterwards would wipe what was loaded into these members.
  reset_locked();
  if (!load_store(error)) return false;
  routes_catalog();
  routes_account();
  routes_upload();
  routes_wechat();
  routes_files();
  routes_update();
  routes_ai();
  return true;
}

// Puts the test-controlled state back to its start values; a new setting needs its line here or it
// leaks into the next test. The admin reset calls it with mu_ held. next_seq_ is left alone, so
// sequence numbers keep rising and a "since" value taken earlier stays usable.
void Fake::reset_locked() {
  log_.clear();
  bodies_.clear();
  faults_.clear();
  skew_ms_ = 0;
  date_mode_ = "normal";
  date_raw_.clear();
  clock_skew_next_ = 0;
  skew_tolerance_ms_.reset();
  enforce_signature_ = true;
  expect_version_.reset();
  token_policy_ = "any";
  tokens_.clear();
  token_phone_.clear();
  sms_code_ = "123456";
  sent_codes_.clear();
  captcha_mode_ = "check";
  captchas_.clear();
  // The profile goes back to what the catalogue says, undoing changes made while running.
  json user = catalog_.value("user", json::object());
  nick_name_ = user.value("nickName", "");
  avatar_url_ = user.value("avatarUrl", "");
  favorites_.clear();
  downloads_.clear();
  uploads_.clear();
  sessions_.clear();
  max_chunk_ = 1048576;
  preset_received_.clear();
  skins_uploaded_.clear();
  uploaded_records_.clear();
  upload_process_ms_ = 0;
  review_ms_ = opts_.review_ms;
  partial_by_sha_.clear();
  mem_files_.clear();
  dirty_files_.clear();
  files_cleared_ = store_ != nullptr;
  poll_script_.clear();
  poll_idle_ms_ = 500;
  qr_page_body_.reset();
  qr_uuid_.reset();
  confirm_code_.reset();
  confirm_state_.reset();
  confirm_delay_ms_ = 0;
  wechat_codes_.clear();
  stamp_.reset();
  update_manifest_.reset();
  update_files_.clear();
  notice_.reset();
  notice_set_ = false;
  ai_enabled_ = true;
  ai_progress_ = {20, 60, 100};
  ai_outcome_.clear();
  ai_error_code_.clear();
  ai_tasks_.clear();
  ai_skins_.clear();
  {
    // origin_mu_ is taken inside mu_ here, in the config endpoint and by handlers that answer
    // under the lock. Taking mu_ while holding origin_mu_ would risk a deadlock.
    std::lock_guard origin_lock(origin_mu_);
    // The option "http" stands for the plain HTTP port on this machine. Until that port is known
    // the origin stays empty, and with_origin uses the request's own origin instead.
    asset_origin_ = opts_.asset_origin != "http" ? opts_.asset_origin
                    : http_port_ > 0             ? "http://127.0.0.1:" + std::to_string(http_port_)
                                                 : "";
  }
  ++generation_;  // held requests let go
  wake_.notify_all();
}

// The key is method, space, path, such as "GET /connect/confirm", which dispatch looks up exactly.
// Adding the same key again replaces the earlier route.
void Fake::add(const std::string& method, const std::string& path, Route r) {
  routes_[method + " " + path] = std::move(r);
}

void Fake::register_routes(httplib::Server& server, bool https) {
  // With the prefix in front the library no longer sees a multipart form, so it doesn't parse one
  // and read_body gets the raw bytes. content_type_of and headers_json take the prefix off again.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The request object is the library's own mutable one; only its view here is const.
    for (auto& [name, value] : const_cast<httplib::Headers&>(req.headers))
      if (name == "Content-Type" && value.rfind("multipart/form-data", 0) == 0)
        value.insert(0, kRawMultipartPrefix);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // One catch-all per method leads to dispatch, which does its own routing. GET comes without a
  // content reader, hence the nullptr.
  server.Get(".*", [this, https](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res, nullptr, https);
  });
  server.Post(".*", [this, https](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    dispatch(req, res, &reader, https);
  });
  server.Delete(".*", [this, https](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    dispatch(req, res, &reader, https);
  });
}

// Edits a log entry under mu_. The caller must not hold mu_, and edit must not lock it. If the log
// was cleared while the request was running, the entry is gone and the edit is dropped.
void Fake::log_update(std::uint64_t seq, const std::function<void(json&)>& edit) {
  std::lock_guard lock(mu_);
  auto it = log_.find(seq);
  if (it != log_.end()) edit(it->second);
}

void Fake::set_ports(int https_port, int http_port) {
  std::lock_guard lock(origin_mu_);
  https_port_ = https_port;
  http_port_ = http_port;
  // With the option "http" and no HTTP port the origin is left as it is. In the other cases this
  // overwrites an origin set through the config endpoint.
  if (opts_.asset_origin == "http" && http_port > 0)
    asset_origin_ = "http://127.0.0.1:" + std::to_string(http_port);
  else if (opts_.asset_origin != "http")
    asset_origin_ = opts_.asset_origin;
}

std::string Fake::with_origin(const std::string& text, const Ctx& c) const {
  static const std::string marker = "{origin}";
  std::string origin;
  {
    std::lock_guard lock(origin_mu_);
    // Without a set origin, addresses point back to the scheme and Host the client used for this
    // request.
    origin = asset_origin_.empty() ? c.origin : asset_origin_;
  }
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(marker, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += origin;
    pos = at + marker.size();
  }
  out.append(text, pos);
  return out;
}

void Fake::reply_json(Ctx& c, int status, const json& body) {
  c.res.status = status;
  // The marker is replaced in the finished JSON text, so it works at any depth of the body.
  c.res.set_content(with_origin(body.dump(), c), "application/json; charset=utf-8");
}

void Fake::ok(Ctx& c, const json& data, const std::string& msg) {
  reply_json(c, 200, {{"success", true}, {"data", data}, {"msg", msg}, {"code", nullptr}});
}

// The failure form of the reply envelope, with success false and a code where ok() sends null. It
// can be called under mu_, since it takes no lock but origin_mu_.
void Fake::fail(Ctx& c, int status, const std::string& code, const std::string& msg,
                const json& data) {
  reply_json(c, status, {{"success", false}, {"data", data}, {"msg", msg}, {"code", code}});
}

// Waits up to ms, or until generation_ changes through a release, a clearing of the faults or a
// reset. The caller must not hold mu_. The generation is read on entry, so a release sent before
// the wait began doesn't end it.
void Fake::hold(int ms) {
  std::unique_lock lock(mu_);
  auto gen = generation_;
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return generation_ != gen; });
}

// httplib hides the socket; find it by the two port numbers of this connection so a fault
// can cut it off without an answer.
void Fake::drop_connection(const httplib::Request& req) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Fails for descriptors that aren't sockets, and getpeername fails for sockets without a peer,
    // such as the listening one; both are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    auto port_of = [](const sockaddr_storage& s) -> int {
      if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
      if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
      return -1;
    };
    // Both ports have to match, since connections to the same server share the local one. The
    // socket is shut down but not closed: the descriptor still belongs to the library, and its
    // number could be reused if it were closed here.
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Copies the settings under the lock, then writes the header. The modes "omit" and "raw" send no
// date or a given text; any other mode sends the time.
void Fake::set_date(httplib::Response& res, bool api) {
  std::string mode;
  std::string raw;
  std::int64_t skew;
  {
    std::lock_guard lock(mu_);
    mode = date_mode_;
    raw = date_raw_;
    skew = skew_ms_;
  }
  // set_header adds a header and doesn't replace one, so an old Date must go first. A Date among a
  // fault's headers is removed here too.
  res.headers.erase("Date");
  if (mode == "omit") return;
  if (mode == "raw") {
    res.set_header("Date", raw);
    return;
  }
  // The skew applies to API replies; static hosts keep the true time. A skew of 300000 puts the
  // Date five minutes ahead.
  res.set_header("Date", http_date(now_ms() + (api ? skew : 0)));
}

// Returns a copy of the first fault in the list whose path matches, so the order in which faults
// were added decides.
std::optional<Fault> Fake::take_fault(const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!path_matches(it->path, path)) continue;
    Fault f = *it;
    // A count of 2 serves two requests, and the entry goes with the second. Zero and negative
    // counts are not counted down, so such a fault stays until it is cleared. The copy is made
    // before the erase, which invalidates the iterator.
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Reads the body once, fills c.body and c.body_json and completes the log entry. It locks mu_
// itself, so call it without the lock. False means the body broke off before its end; later calls
// return true without reading.
bool Fake::read_body(Ctx& c) {
  if (c.body_read) return true;
  c.body_read = true;
  bool ok = true;
  if (c.reader) {
    ok = (*c.reader)([&](const char* data, std::size_t len) {
      c.body.append(data, len);
      return true;
    });
  } else {
    c.body = c.req.body;
  }
  std::string ct = content_type_of(c.req);
  // A body that starts with "{" is tried as JSON whatever its type says. If parsing fails,
  // body_json stays unset and the request goes on.
  if (ct.rfind("application/json", 0) == 0 || (!c.body.empty() && c.body.front() == '{')) {
    json parsed = json::parse(c.body, nullptr, false);
    if (!parsed.is_discarded()) c.body_json = parsed;
  }
  // Hashed before log_update, so that a large body doesn't keep mu_ busy.
  std::string digest = sha256_hex(c.body);
  log_update(c.seq, [&](json& e) {
    e["body_size"] = c.body.size();
    e["body_sha256"] = digest;
    e["body_complete"] = ok;
    if (c.body_json) {
      e["body_json"] = *c.body_json;
      // Compact with keys in byte order, the form the app writes its JSON bodies in.
      e["body_canonical"] = c.body_json->dump() == c.body;
    }
    // Text goes into the log if it is at most 16384 bytes and valid UTF-8; other bytes would make
    // a later dump of the log throw.
    if (!c.body_json && c.body.size() <= 16384 && is_utf8(c.body) && ct.rfind("multipart/", 0) != 0)
      e["body_text"] = c.body;
    // GET bodies are left unread by the HTTP library; flag them so a test can see it.
    if (!c.reader && !c.req.get_header_value("Content-Length").empty() &&
        c.req.get_header_value("Content-Length") != "0")
      e["get_body_unread"] = true;
  });
  {
    std::lock_guard lock(mu_);
    // The raw body is kept for /__fake/log/<seq>/body up to 64 MiB, and not if the log was cleared
    // in the meantime, so bodies_ holds nothing without an entry.
    if (log_.count(c.seq) && c.body.size() <= (64u << 20)) bodies_[c.seq] = c.body;
  }
  // The unread bytes are still in the socket and would be taken for the next request on a
  // kept-open connection, so this one is closed after the reply.
  if (!c.reader && !c.req.get_header_value("Content-Length").empty() &&
      c.req.get_header_value("Content-Length") != "0")
    c.res.set_header("Connection", "close");
  return ok;
}

// Judges the version-info header step by step: base64, decryption, JSON form, version, url. The
// first failure sets the verdict and ends the check. It rejects nothing itself; dispatch logs the
// result and decides.
json Fake::check_version_info(const httplib::Request& req, const std::string& path) {
  json out = {{"verdict", "ok"}, {"record", nullptr}};
  auto count = req.get_header_value_count("version-info");
  if (count == 0) {
    out["verdict"] = "missing";
    return out;
  }
  if (count > 1) {
    out["verdict"] = "duplicate";
    return out;
  }
  std::string header = req.get_header_value("version-info");
  auto cipher = base64_decode_strict(header);
  if (!cipher) {
    out["verdict"] = "bad_base64";
    return out;
  }
  auto plain = key_->decrypt(*cipher);
  if (!plain) {
    out["verdict"] = "decrypt_failed";
    out["error"] = plain.error();
    return out;
  }
  // Plaintext that isn't UTF-8 is shown as base64, since the log has to be dumped as JSON.
  out["plaintext"] = is_utf8(*plain) ? json(*plain) : json(base64_encode(*plain));
  json rec = json::parse(*plain, nullptr, false);
  if (rec.is_discarded() || !rec.is_object()) {
    out["verdict"] = "bad_record";
    out["error"] = "not a JSON object";
    return out;
  }
  // Stored before the finer checks, so the log shows the record even when one of them fails.
  out["record"] = rec;
  auto bad = [&](const std::string& why) {
    out["verdict"] = "bad_record";
    out["error"] = why;
    return out;
  };
  if (rec.size() != 3 || !rec.contains("timestamp") || !rec.contains("url") ||
      !rec.contains("versionInfo"))
    return bad("members must be exactly timestamp, url, versionInfo");
  // The unsigned test turns away negative numbers, fractions and numbers in quotes.
  if (!rec["timestamp"].is_number_unsigned()) return bad("timestamp is not an unsigned integer");
  if (!rec["url"].is_string()) return bad("url is not a string");
  if (!rec["versionInfo"].is_string()) return bad("versionInfo is not a string");
  // nlohmann keeps keys sorted and writes compact JSON, so its dump is the one valid form.
  if (rec.dump() != *plain) return bad("not compact JSON with keys in byte order");
  std::string vi = rec["versionInfo"];
  // "win_" is 4 characters long, so size 4 means an empty version, and the search for "-" or "+"
  // starts behind it. "win_1.2.3" passes; "win_1.2.3-beta" and "win_1.2.3+7" don't.
  if (vi.rfind("win_", 0) != 0 || vi.size() == 4 || vi.find_first_of("-+", 4) != std::string::npos)
    return bad("versionInfo is not win_ and a short version");
  {
    std::lock_guard lock(mu_);
    if (expect_version_ && vi != "win_" + *expect_version_) {
      out["verdict"] = "bad_version";
      return out;
    }
  }
  // path comes from dispatch without the query and without the API prefix, so the signed url must
  // leave both out.
  if (rec["url"] != path) {
    out["verdict"] = "url_mismatch";
    out["error"] = "signed url differs from the request path " + path;
    return out;
  }
  std::int64_t skew;
  {
    std::lock_guard lock(mu_);
    skew = skew_ms_;
  }
  // Positive when the client is ahead of the skewed server clock. With the server at 1000000, skew
  // 2000 and timestamp 1000500 it is -1500. The verdict stays "ok"; dispatch compares the value
  // with the tolerance.
  out["clock_diff_ms"] =
      static_cast<std::int64_t>(rec["timestamp"].get<std::uint64_t>()) - (now_ms() + skew);
  return out;
}

// Checks the "sign" member of a JSON body much as check_version_info checks the header. The
// payload may have further members, but needs an unsigned timestamp and the compact, sorted form.
json Fake::check_sign(const json& body) {
  json out = {{"verdict", "ok"}, {"payload", nullptr}};
  if (!body.is_object() || !body.contains("sign")) {
    out["verdict"] = "missing";
    return out;
  }
  if (!body["sign"].is_string()) {
    out["verdict"] = "bad_base64";
    return out;
  }
  auto cipher = base64_decode_strict(body["sign"].get<std::string>());
  if (!cipher) {
    out["verdict"] = "bad_base64";
    return out;
  }
  auto plain = key_->decrypt(*cipher);
  if (!plain) {
    out["verdict"] = "decrypt_failed";
    out["error"] = plain.error();
    return out;
  }
  json payload = json::parse(*plain, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    out["verdict"] = "bad_payload";
    out["plaintext"] = is_utf8(*plain) ? json(*plain) : json(base64_encode(*plain));
    return out;
  }
  // Filled in before the last checks, so a payload can be present beside a bad verdict. Look at
  // the verdict before using it; dispatch does.
  out["payload"] = payload;
  out["plaintext"] = *plain;
  if (!payload.contains("timestamp") || !payload["timestamp"].is_number_unsigned()) {
    out["verdict"] = "bad_payload";
    out["error"] = "no unsigned timestamp";
  } else if (payload.dump() != *plain) {
    out["verdict"] = "bad_payload";
    out["error"] = "not compact JSON with keys in byte order";
  }
  return out;
}

// Turns a finished reply into a streamed one when a fault asks for it or the handler marked it as
// chunked. Other replies are left alone. It runs last on the body, which it moves out of the
// response.
void Fake::shape_reply(const Fault* fp, Ctx& c) {
  // A handler's Transfer-Encoding header serves as a mark here. It is erased below, and the
  // library writes its own when it sends the chunks.
  bool chunked = c.res.get_header_value("Transfer-Encoding") == "chunked";
  bool shaping = fp && (fp->mode == "drip" || fp->mode == "stall_body" || fp->mode == "drop_body" ||
                        fp->declare_length);
  if (!shaping && !chunked) return;
  Fault f;
  if (shaping)
    f = *fp;
  else
    f.mode = "chunk";
  // Shared because the library calls the provider after this function has returned; the lambdas
  // keep the bytes alive.
  auto body = std::make_shared<std::string>(std::move(c.res.body));
  c.res.body.clear();
  std::string ct = c.res.get_header_value("Content-Type");
  if (ct.empty()) ct = "application/octet-stream";
  // The content type is handed over again with the provider, so the old header is erased to keep
  // it from being sent twice.
  c.res.headers.erase("Content-Type");
  c.res.headers.erase("Transfer-Encoding");
  // A declared length beyond the body is made up with zero bytes.
  std::size_t total = chunked ? body->size() : f.declare_length.value_or(body->size());
  // Drip mode sends small pieces; at least 1 byte each, since a step of 0 would make no progress.
  std::size_t step = f.mode == "drip" ? std::max<std::size_t>(1, f.drip_bytes) : 65536;
  int interval = f.mode == "drip" ? f.drip_interval_ms : 0;
  bool cuts = f.mode == "stall_body" || f.mode == "drop_body";
  // The number of bytes sent before the reply breaks off. With a body of 1000, declare_length 5000
  // and after_bytes 2000, the client gets the body and 1000 zero bytes, then the connection ends
  // 3000 bytes short.
  std::size_t cut = cuts ? std::min(f.after_bytes, total) : total;
  bool stall = f.mode == "stall_body";
  int hold_ms = f.hold_ms;
  // Writes the next piece at `offset`; false once the reply must break off.
  auto write_piece = [this, body, step, interval, cut, stall, hold_ms](
                         std::size_t offset, std::size_t limit, httplib::DataSink& sink) {
    // The cut is reached: stall_body first keeps the client waiting, while drop_body breaks off at
    // once. Returning false makes the library give up the connection.
    if (offset >= cut) {
      if (stall) hold(hold_ms);
      return false;
    }
    // No pause before the first piece, so the client sees the reply start right away.
    if (interval > 0 && offset > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    // A piece ends at the body's end, and the zero filling starts with the next. Body 10, declared
    // length 15 and step 4 give pieces of 4, 4, 2, 4 and 1.
    std::size_t n = std::min({step, cut - offset, limit});
    if (offset >= body->size()) return sink.write(std::string(n, '\0').data(), n);
    n = std::min(n, body->size() - offset);
    return sink.write(body->data() + offset, n);
  };
  if (chunked) {
    c.res.set_chunked_content_provider(
        ct, [total, write_piece](std::size_t offset, httplib::DataSink& sink) {
          // A chunked reply has no length, so done() has to send the closing chunk.
          if (offset >= total) {
            sink.done();
            return true;
          }
          return write_piece(offset, total - offset, sink);
        });
  } else {
    c.res.set_content_provider(
        total, ct, [write_piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return write_piece(offset, length, sink);
        });
  }
}

// Path of a request: admin requests branch off, the others are logged, matched to a route and
// given a fault; then come the body, the signature, the access checks, the handler and finish().
// Each step may end the request, so their order decides what a test sees.
void Fake::dispatch(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader* reader, bool https) {
  Ctx c(req, res, reader);
  // Cut from the raw target without decoding, so the signed url is compared with what the client
  // really sent.
  std::string raw_path = req.target.substr(0, req.target.find('?'));
  c.origin = std::string(https ? "https://" : "http://") + req.get_header_value("Host");
  // Admin requests are not logged and meet no faults or signature checks, so a test can still
  // reach the server under a fault for "*".
  if (raw_path.rfind("/__fake/", 0) == 0) {
    c.path = raw_path;
    {
      std::lock_guard lock(mu_);
      settle_reviews();
    }
    dispatch_admin(c);
    persist();
    return;
  }
  c.path = raw_path;
  // The slash is part of the comparison: with the prefix "/api", "/api/user" becomes "/user" and
  // "/apix/user" stays whole.
  if (!opts_.api_prefix.empty() && raw_path.rfind(opts_.api_prefix + "/", 0) == 0)
    c.path = raw_path.substr(opts_.api_prefix.size());

  Route route;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    c.seq = next_seq_++;
    // Logged before anything can stall, with status null. A null status in the log therefore means
    // the request is still open.
    json e = {{"seq", c.seq},
              {"time_ms", now_ms()},
              {"method", req.method},
              {"target", req.target},
              {"path", c.path},
              {"query", params_json(req.params)},
              {"query_raw", req.target.find('?') == std::string::npos
                                ? std::string()
                                : req.target.substr(req.target.find('?') + 1)},
              {"headers", headers_json(req.headers)},
              {"header_names", header_names(req.headers)},
              {"tls", https},
              {"status", nullptr}};
    log_[c.seq] = std::move(e);
    auto it = routes_.find(req.method + " " + c.path);
    if (it != routes_.end()) {
      // Copied, so the handler can run after the lock is released.
      route = it->second;
      found = true;
    } else if (req.method == "GET") {
      // The prefix routes answer GET alone, and the first match in order of registration wins.
      for (const auto& [prefix, r] : prefix_routes_)
        if (c.path.rfind(prefix, 0) == 0) {
          route = r;
          found = true;
          break;
        }
    }
  }
  // An unknown path counts as an API path unless it lies under a static prefix. So its signature
  // is still logged and its Date skewed, though it ends as 404.
  if (!found)
    route.api = c.path.rfind("/img/", 0) != 0 && c.path.rfind("/files/", 0) != 0 &&
                c.path.rfind("/connect/", 0) != 0;

  auto fault = take_fault(c.path);
  if (fault) log_update(c.seq, [&](json& e) { e["fault"] = fault->mode; });
  // Fault headers go in first because shape_reply reads the content type from the response, and
  // set_date comes after them so that its Date stands. Replies that are sent go through here;
  // dropped connections don't.
  auto finish = [&] {
    if (fault)
      for (const auto& [k, v] : fault->headers) res.set_header(k, v);
    shape_reply(fault ? &*fault : nullptr, c);
    set_date(res, route.api);
    log_update(c.seq, [&](json& e) { e["status"] = res.status; });
  };

  // Has to come before read_body, which would empty the socket and let the client finish sending.
  if (fault && fault->mode == "stall_request") {
    // Leave the body in the socket so the client's sending stops, then cut it off.
    hold(fault->hold_ms);
    drop_connection(req);
    log_update(c.seq, [&](json& e) { e["status"] = "dropped"; });
    return;
  }
  if (fault && fault->mode == "drop") {
    drop_connection(req);
    log_update(c.seq, [&](json& e) { e["status"] = "dropped"; });
    return;
  }
  read_body(c);
  // The request has been read in full and logged, but the handler doesn't run: the client can't
  // tell whether it was carried out.
  if (fault && fault->mode == "no_answer") {
    hold(fault->hold_ms);
    drop_connection(req);
    log_update(c.seq, [&](json& e) { e["status"] = "dropped"; });
    return;
  }
  // A plain sleep, which the release endpoint doesn't end, unlike the modes built on hold().
  if (fault && fault->mode == "delay")
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  // The normal answer, held back until released, so a test can act while a request is open.
  if (fault && fault->mode == "hold_answer") hold(fault->hold_ms);

  std::string verdict = "none";
  if (route.api) {
    json sig = check_version_info(req, c.path);
    verdict = sig["verdict"];
    auto auth_count = req.get_header_value_count("authorization");
    if (auth_count > 0) c.token = req.get_header_value("authorization");
    json sign = nullptr;
    if (c.body_json && c.body_json->is_object() && c.body_json->contains("sign")) {
      sign = check_sign(*c.body_json);
      // c.sign is set for a valid payload alone, so handlers and the need_sign check can rely on
      // its presence.
      if (sign["verdict"] == "ok") c.sign = sign["payload"];
    }
    // Must precede the tolerance check below, which reads clock_diff_ms back from this log entry.
    log_update(c.seq, [&](json& e) {
      e["signature"] = sig;
      e["auth"] = c.token ? json(*c.token) : json(nullptr);
      if (!sign.is_null()) e["sign"] = sign;
    });
  }

  // Answers in place of the handler, so nothing changes in the state, but the signature and body
  // are in the log by now.
  if (fault && fault->mode == "status") {
    res.status = fault->status;
    if (fault->body) res.set_content(with_origin(*fault->body, c), fault->content_type);
    finish();
    return;
  }

  // The checks run in a fixed order: signature, clock, token, signed body. A request with several
  // defects gets the error of the first.
  if (route.api && found) {
    bool enforce, skewed = false;
    {
      std::lock_guard lock(mu_);
      enforce = enforce_signature_;
      if (verdict == "ok") {
        // Requests with a bad signature don't use up the counter. While it runs, the tolerance
        // isn't looked at.
        if (clock_skew_next_ > 0) {
          --clock_skew_next_;
          skewed = true;
        } else if (skew_tolerance_ms_) {
          auto it = log_.find(c.seq);
          if (it != log_.end()) {
            auto diff = it->second["signature"].value("clock_diff_ms", std::int64_t{0});
            // A difference equal to the tolerance passes: with 300000 allowed, -300000 is accepted
            // and -300001 refused.
            skewed = std::llabs(diff) > *skew_tolerance_ms_;
          }
        }
      }
    }
    if (enforce && verdict != "ok") {
      fail(c, 400, "SIGN_INVALID", "签名校验失败");
      finish();
      return;
    }
    if (skewed) {
      fail(c, 400, "CLOCK_SKEW", "客户端时间与服务器相差过大");
      finish();
      return;
    }
    if (route.token) {
      bool valid = false;
      {
        std::lock_guard lock(mu_);
        // Under the policy "any" a non-empty token is enough; under other policies it must be in
        // tokens_.
        valid =
            c.token && !c.token->empty() && (token_policy_ == "any" || tokens_.count(*c.token) > 0);
      }
      if (!valid) {
        fail(c, 401, "UNAUTHORIZED", "请先登录");
        finish();
        return;
      }
    }
    // Applies even when enforce_signature_ is off, since the handler needs the payload.
    if (route.need_sign && !c.sign) {
      fail(c, 400, "SIGN_INVALID", "签名校验失败");
      finish();
      return;
    }
  }

  if (!found) {
    fail(c, 404, "NOT_FOUND", "not found: " + c.path);
  } else {
    {
      std::lock_guard lock(mu_);
      // Called with mu_ held, ahead of the handler, so the handler sees reviews already settled.
      settle_reviews();
    }
    try {
      // Called without mu_; handlers lock it themselves.
      route.handler(c);
    } catch (const std::exception& e) {
      // A member of the wrong JSON type, say: answered like the platform answers bad input.
      c.res.headers.clear();
      fail(c, 400, "PARAM_INVALID", e.what());
    }
    // Stored before the reply leaves: what a client was told is kept.
    persist();
  }
  finish();
}

namespace {

// Builds a fault from its JSON form. A missing path, a wrong type, bad base64 or an unknown mode
// throws, which dispatch_admin answers with 400.
Fault fault_from_json(const json& j) {
  Fault f;
  f.path = j.at("path").get<std::string>();
  f.mode = j.value("mode", "status");
  f.status = j.value("status", 500);
  // A body that isn't a string is sent as its JSON text. If body_base64 is given too, it wins.
  if (j.contains("body"))
    f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  if (j.contains("body_base64")) {
    auto raw = base64_decode_strict(j["body_base64"].get<std::string>());
    if (!raw) throw std::runtime_error("body_base64 is not base64");
    f.body = *raw;
  }
  if (j.contains("declare_length")) f.declare_length = j["declare_length"].get<std::size_t>();
  f.content_type = j.value("content_type", j.contains("body") && j["body"].is_string()
                                               ? "text/plain; charset=utf-8"
                                               : "application/json");
  if (j.contains("headers")) f.headers = j["headers"].get<std::map<std::string, std::string>>();
  // The default of -1 keeps the fault in place until it is cleared.
  f.count = j.value("count", -1);
  f.drip_bytes = j.value("drip_bytes", std::size_t{1024});
  f.drip_interval_ms = j.value("drip_interval_ms", 100);
  f.after_bytes = j.value("after_bytes", std::size_t{0});
  // Ten minutes by default, meant to be ended by a release.
  f.hold_ms = j.value("hold_ms", 600000);
  f.delay_ms = j.value("delay_ms", 0);
  static const std::set<std::string> modes = {"status",        "delay",     "hold_answer",
                                              "stall_request", "no_answer", "drip",
                                              "stall_body",    "drop_body", "drop"};
  if (!modes.count(f.mode)) throw std::runtime_error("unknown fault mode " + f.mode);
  return f;
}

}  // namespace

// Handles the test's own requests: the body is parsed, then the method and path are compared
// branch by branch. The first match answers and returns; what matches nothing reaches the 404 at
// the end.
void Fake::dispatch_admin(Ctx& c) {
  const auto& req = c.req;
  auto& res = c.res;
  // Comes before the lock below, because read_body takes mu_ itself.
  read_body(c);
  json body = c.body.empty() ? json::object() : json::parse(c.body, nullptr, false);
  // Doesn't go through reply_json, so {origin} markers appear as they are stored.
  auto answer = [&](const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
  };
  if (body.is_discarded()) return answer({{"error", "body is not JSON"}}, 400);
  const std::string key = req.method + " " + c.path;
  try {
    // Held for all branches, so each endpoint changes the state in one step. Nothing below may
    // call hold() or log_update(), which would lock mu_ a second time.
    std::unique_lock lock(mu_);
    if (key == "GET /__fake/health") return answer({{"ok", true}});
    if (key == "GET /__fake/log") {
      // The bound is exclusive: since=5 lists entries from 6 on. Text that isn't a number makes
      // stoull throw and ends as 400.
      std::uint64_t since = c.has_query("since") ? std::stoull(c.query("since")) : 0;
      std::string path = c.query("path");
      json entries = json::array();
      for (const auto& [seq, e] : log_)
        if (seq > since && (path.empty() || path_matches(path, e["path"].get<std::string>())))
          entries.push_back(e);
      return answer({{"entries", entries}, {"next_seq", next_seq_}});
    }
    if (key == "POST /__fake/log/clear" || key == "DELETE /__fake/log") {
      log_.clear();
      bodies_.clear();
      return answer({{"ok", true}});
    }
    if (req.method == "GET" && c.path.rfind("/__fake/log/", 0) == 0) {
      // /__fake/log/<seq>/body
      std::string rest = c.path.substr(12);
      auto slash = rest.find('/');
      if (slash != std::string::npos && rest.substr(slash) == "/body") {
        // For "/__fake/log/7/body" rest is "7/body", and the part before the slash is the sequence
        // number.
        auto it = bodies_.find(std::stoull(rest.substr(0, slash)));
        if (it == bodies_.end()) return answer({{"error", "no such body"}}, 404);
        res.set_content(it->second, "application/octet-stream");
        return;
      }
    }
    if (key == "POST /__fake/clock") {
      if (body.contains("skew_ms")) skew_ms_ = body["skew_ms"].get<std::int64_t>();
      if (body.contains("date")) date_mode_ = body["date"].get<std::string>();
      // Giving the raw text switches to raw mode and overrides a "date" in the same request.
      if (body.contains("date_raw")) {
        date_raw_ = body["date_raw"].get<std::string>();
        date_mode_ = "raw";
      }
      // null switches the tolerance check off; a missing member leaves it as it was.
      if (body.contains("tolerance_ms")) {
        if (body["tolerance_ms"].is_null())
          skew_tolerance_ms_.reset();
        else
          skew_tolerance_ms_ = body["tolerance_ms"].get<std::int64_t>();
      }
      return answer({{"skew_ms", skew_ms_},
                     {"date", date_mode_},
                     {"tolerance_ms", skew_tolerance_ms_ ? json(*skew_tolerance_ms_) : json()}});
    }
    if (key == "POST /__fake/clock-skew") {
      clock_skew_next_ = body.value("count", 1);
      return answer({{"count", clock_skew_next_}});
    }
    if (key == "POST /__fake/config") {
      // Members that are absent keep their values. A wrong type throws and gives 400, but the
      // members handled before it stay changed.
      if (body.contains("enforce_signature")) enforce_signature_ = body["enforce_signature"];
      if (body.contains("expect_version")) {
        if (body["expect_version"].is_null())
          expect_version_.reset();
        else
          expect_version_ = body["expect_version"].get<std::string>();
      }
      if (body.contains("token_policy")) token_policy_ = body["token_policy"];
      if (body.contains("sms_code")) sms_code_ = body["sms_code"];
      if (body.contains("captcha")) captcha_mode_ = body["captcha"];
      if (body.contains("max_chunk")) {
        if (body["max_chunk"].is_null())
          max_chunk_.reset();
        else
          max_chunk_ = body["max_chunk"].get<std::uint64_t>();
      }
      if (body.contains("preset_received"))
        preset_received_ = body["preset_received"].get<std::map<std::string, std::uint64_t>>();
      if (body.contains("poll_idle_ms")) poll_idle_ms_ = body["poll_idle_ms"];
      if (body.contains("upload_process_ms")) upload_process_ms_ = body["upload_process_ms"];
      if (body.contains("review_ms")) {
        if (body["review_ms"].is_null())
          review_ms_.reset();
        else
          review_ms_ = body["review_ms"].get<std::int64_t>();
      }
      if (body.contains("asset_origin")) {
        // null and "" both mean that addresses follow the request's own origin.
        std::string o =
            body["asset_origin"].is_null() ? "" : body["asset_origin"].get<std::string>();
        std::lock_guard origin_lock(origin_mu_);
        asset_origin_ =
            o == "http" ? (http_port_ > 0 ? "http://127.0.0.1:" + std::to_string(http_port_) : "")
                        : o;
      }
      return answer({{"ok", true}});
    }
    if (key == "POST /__fake/tokens") {
      tokens_.insert(body.at("token").get<std::string>());
      return answer({{"ok", true}});
    }
    if (key == "GET /__fake/faults") {
      json list = json::array();
      for (const auto& f : faults_) list.push_back(f.to_json());
      return answer({{"faults", list}});
    }
    if (key == "POST /__fake/faults") {
      // Takes a list or a single fault. If an entry in the list is bad, those before it have
      // already been added.
      if (body.contains("faults")) {
        for (const auto& f : body["faults"]) faults_.push_back(fault_from_json(f));
      } else {
        faults_.push_back(fault_from_json(body));
      }
      return answer({{"ok", true}, {"count", faults_.size()}});
    }
    if (key == "DELETE /__fake/faults" || key == "POST /__fake/faults/clear") {
      faults_.clear();
      // Requests that a fault is holding are let go as well; removing the fault from the list
      // wouldn't end a wait already begun.
      ++generation_;
      wake_.notify_all();
      return answer({{"ok", true}});
    }
    if (key == "POST /__fake/release") {
      ++generation_;
      wake_.notify_all();
      return answer({{"ok", true}});
    }
    if (key == "POST /__fake/wechat/poll") {
      // The new replies replace the queued ones unless "append" is true.
      if (!body.value("append", false)) poll_script_.clear();
      for (const auto& r : body.value("replies", json::array())) {
        PollReply p;
        if (r.contains("errcode")) p.errcode = r["errcode"].get<int>();
        p.code = r.value("code", "");
        if (r.contains("body")) p.body = r["body"].get<std::string>();
        p.delay_ms = r.value("delay_ms", 0);
        poll_script_.push_back(std::move(p));
      }
      return answer({{"queued", poll_script_.size()}});
    }
    if (key == "GET /__fake/wechat/poll") return answer({{"queued", poll_script_.size()}});
    if (key == "POST /__fake/wechat/page") {
      if (body.contains("uuid")) {
        if (body["uuid"].is_null())
          qr_uuid_.reset();
        else
          qr_uuid_ = body["uuid"].get<std::string>();
      }
      if (body.contains("body")) {
        if (body["body"].is_null())
          qr_page_body_.reset();
        else
          qr_page_body_ = body["body"].get<std::string>();
      }
      if (body.contains("confirm_code")) {
        if (body["confirm_code"].is_null())
          confirm_code_.reset();
        else
          confirm_code_ = body["confirm_code"].get<std::string>();
      }
      if (body.contains("confirm_state")) {
        if (body["confirm_state"].is_null())
          confirm_state_.reset();
        else
          confirm_state_ = body["confirm_state"].get<std::string>();
      }
      // Unlike the members above it has no null form; if absent, the current delay is kept.
      confirm_delay_ms_ = body.value("confirm_delay_ms", confirm_delay_ms_);
      return answer({{"ok", true}});
    }
    if (key == "GET /__fake/uploads") {
      json list = json::array();
      for (const auto& u : uploads_) list.push_back(u.to_json());
      return answer({{"uploads", list}});
    }
    if (req.method == "GET" && c.path.rfind("/__fake/uploads/", 0) == 0) {
      // /__fake/uploads/<id>/parts/<index>
      std::istringstream in(c.path.substr(16));
      std::string id, word, index;
      std::getline(in, id, '/');
      std::getline(in, word, '/');
      std::getline(in, index, '/');
      for (const auto& u : uploads_)
        if (std::to_string(u.id) == id && word == "parts") {
          std::size_t i = std::stoul(index);
          // An index past the last part leaves the loop and gets the 404 below.
          if (i >= u.parts.size()) break;
          res.set_content(u.parts[i].data, "application/octet-stream");
          return;
        }
      return answer({{"error", "no such part"}}, 404);
    }
    if (key == "GET /__fake/sessions") {
      json list = json::array();
      for (const auto& [id, s] : sessions_) list.push_back(s.to_json());
      return answer({{"sessions", list}});
    }
    if (req.method == "GET" && c.path.rfind("/__fake/sessions/", 0) == 0) {
      // /__fake/sessions/<id>/files/<field>
      std::istringstream in(c.path.substr(17));
      std::string id, word, field;
      std::getline(in, id, '/');
      std::getline(in, word, '/');
      std::getline(in, field, '/');
      // An unknown session, a word other than "files" and an unknown field all end in the same
      // 404.
      auto it = sessions_.find(id);
      if (it != sessions_.end() && word == "files")
        for (const auto& f : it->second.files)
          if (f.field == field) {
            res.set_content(f.data, "application/octet-stream");
            return;
          }
      return answer({{"error", "no such file"}}, 404);
    }
    if (key == "GET /__fake/state") {
      json skins = json::array();
      for (const auto& [id, s] : skins_uploaded_)
        skins.push_back({{"id", id},
                         {"fields", s.fields},
                         {"package_size", s.package.size()},
                         {"package_sha256", sha256_hex(s.package)},
                         {"cover_size", s.cover.size()},
                         {"cover_name", s.cover_name},
                         {"cover_mime", s.cover_mime},
                         {"review", s.review},
                         {"edit", s.edit}});
      return answer({{"tokens", tokens_},
                     {"favorites", favorites_},
                     {"downloads", downloads_},
                     {"nickName", nick_name_},
                     {"avatarUrl", avatar_url_},
                     {"sent_codes", sent_codes_},
                     {"wechat_codes", wechat_codes_},
                     {"skins", skins},
                     {"skew_ms", skew_ms_},
                     {"clock_skew_next", clock_skew_next_}});
    }
    if (key == "POST /__fake/catalog/stamp") {
      stamp_ = body.at("stamp").get<std::string>();
      return answer({{"ok", true}});
    }
    if (key == "POST /__fake/notice") {
      notice_ = body.value("notice", json());
      // Tells a notice explicitly set to null from one that was not set at all.
      notice_set_ = true;
      return answer({{"ok", true}});
    }
    if (key == "POST /__fake/update") {
      json out = admin_update(body);
      return answer(out, out.contains("error") ? 400 : 200);
    }
    if (key == "POST /__fake/ai") {
      json out = admin_ai(body);
      return answer(out, out.contains("error") ? 400 : 200);
    }
    if (key == "POST /__fake/review") {
      // The reviewer's decision on a set (review) or on the changes of a listed one (edit).
      auto it = skins_uploaded_.find(body.at("uploadId").get<std::string>());
      if (it == skins_uploaded_.end()) return answer({{"error", "no such upload"}}, 404);
      SkinUpload& s = it->second;
      const std::string reason = body.value("reason", "");
      if (body.contains("review")) {
        static const std::set<std::string> states = {"none",     "pending",  "listed",
                                                     "rejected", "delisted", "revoked"};
        const std::string review = body["review"].get<std::string>();
        if (!states.count(review)) return answer({{"error", "unknown review " + review}}, 400);
        // The listing time is taken on the change to "listed", so it has to be compared before
        // s.review is overwritten. Listing an already listed set again keeps its old time.
        if (review == "listed" && s.review != "listed") s.listed_ms = now_ms();
        s.review = review;
        s.review_reason = reason;
      }
      if (body.contains("edit")) {
        s.edit = body["edit"].is_null() ? "" : body["edit"].get<std::string>();
        // One reason serves the request; when both members are given it belongs to the review.
        s.edit_reason = body.contains("review") ? "" : reason;
      }
      // A decision made by hand leaves no due time behind.
      s.review_due_ms = 0;
      return answer({{"review", s.review}, {"edit", s.edit}});
    }
    if (key == "POST /__fake/reset") {
      reset_locked();
      return answer({{"ok", true}});
    }
  } catch (const std::exception& e) {
    return answer({{"error", e.what()}}, 400);
  }
  // Also reached by log paths that don't have the /<seq>/body form.
  answer({{"error", "unknown admin endpoint " + key}}, 404);
}

}  // namespace fake
