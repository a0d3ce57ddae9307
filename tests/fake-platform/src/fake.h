// The fake of the maker's web platform: state, request context and route groups.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto.h"
#include "multipart.h"
#include "store.h"

namespace fake {

using json = nlohmann::json;

std::int64_t now_ms();
// An 8-bit grey PNG of w x h pixels, row by row.
std::string gray_png(std::uint32_t w, std::uint32_t h, const std::vector<unsigned char>& pixels);
// The password of a skin pack named `file_name`: the first 8 hex digits of SHA-256 of
// "secret:middle.ext" (the name's last two dot-separated parts), the secret from
// QL_PACK_SECRET or the built-in one; empty for a name without two dots.
std::string pack_password(const std::string& file_name);
// A downloadable skin pack (the catalogue's format: one encrypted .cur per Windows state and
// quillon-config.json) built from an uploaded skin package; nullopt when the package holds
// no usable state.
std::optional<std::string> build_upload_pack(const std::string& package, const std::string& name,
                                             const std::string& password);

// The HTTP library insists on parsing multipart bodies itself; the fake wants them raw, so a
// pre-routing step hides the type behind this prefix and content_type_of() gives it back.
inline constexpr std::string_view kRawMultipartPrefix = "fake-raw;";
std::string content_type_of(const httplib::Request& req);
std::string http_date(std::int64_t ms);

// A switchable fault for every request whose path matches (exact, or a prefix ending in '*').
struct Fault {
  std::string path;
  std::string mode;  // status, delay, stall_request, no_answer, drip, stall_body, drop_body, drop
  int status = 500;
  std::optional<std::string> body;  // reply body for "status" (JSON text or plain text)
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  int count = -1;  // how many more requests it applies to; -1 = all
  std::size_t drip_bytes = 1024;
  int drip_interval_ms = 100;
  std::size_t after_bytes = 0;  // stall_body, drop_body: bytes of the body sent first
  int hold_ms = 600000;         // stall_request, no_answer, stall_body: how long to hold
  int delay_ms = 0;             // delay: wait this long before answering normally
  std::optional<std::size_t> declare_length;  // Content-Length to announce instead of the real one
  json to_json() const;
};

struct PollReply {
  std::optional<int> errcode;
  std::string code;
  std::optional<std::string> body;  // raw body instead of the usual script line
  int delay_ms = 0;
};

struct StoredUpload {
  std::uint64_t id = 0;
  std::uint64_t seq = 0;  // log entry of the request
  std::string path;
  std::string content_type;
  std::string error;  // framing fault, empty when the body parsed
  std::vector<MultipartPart> parts;
  json to_json() const;
};

struct SessionFile {
  std::string field, mime, name, sha256;
  std::uint64_t size = 0;
  std::string data;
};

struct UploadSession {
  std::string id;
  json request;  // the session body as sent
  std::vector<SessionFile> files;
  std::uint64_t max_chunk = 0;
  bool finished = false;
  json to_json() const;
};

// A task of the image generator: each poll of /ai/task moves it one step along `progress`.
struct AiTask {
  std::string id;
  std::string kind;  // "candidates" or "generate"
  std::string idea, style;
  std::string from_task;  // generate: the candidates task and the index chosen
  int index = 0;
  std::vector<int> progress;
  std::size_t step = 0;  // polls answered so far
  std::string outcome;   // done, failed, not_list (candidates), no_skin (generate)
  std::string error_code;
  json result;  // set when done
};

struct SkinUpload {
  std::string id;
  json fields;          // text fields of the last create/update
  std::string package;  // skin.zip bytes
  std::string cover;    // cover bytes
  std::string cover_name, cover_mime;
  std::string status = "done";
  std::string review = "none";
  std::string edit;  // changes of a listed set: "", "pending" or "rejected"
  std::string review_reason, edit_reason;
  std::int64_t review_due_ms = 0;  // when the review step decides; 0 = it waits
  std::int64_t listed_ms = 0;
  std::int64_t created_ms = 0;
  // Processing: the catalogue version (one more per new package), when the last build ends,
  // the first frame of every state, and the cover's address with its revision.
  int version = 0;
  std::int64_t ready_ms = 0;
  std::vector<std::pair<std::string, std::string>> states;
  int cover_rev = 0;
  std::string cover_url;
};

// One request in flight: the dispatcher fills it, the route handlers answer through it.
struct Ctx {
  Ctx(const httplib::Request& q, httplib::Response& r, const httplib::ContentReader* cr)
      : req(q), res(r), reader(cr) {}
  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* reader = nullptr;
  std::uint64_t seq = 0;
  std::string path;    // raw path with the API prefix removed
  std::string origin;  // scheme://host of this connection, for addresses in replies
  std::string body;
  bool body_read = false;
  std::optional<json> body_json;
  std::optional<std::string> token;
  std::optional<json> sign;  // decoded `sign` payload when valid
  std::string query(const std::string& key) const;
  bool has_query(const std::string& key) const;
};

struct Options {
  std::filesystem::path pki;
  std::filesystem::path data;
  int port = 0;
  int http_port = -1;  // -1 = no plain port
  std::filesystem::path port_file, http_port_file;
  std::string api_prefix;
  std::string asset_origin;  // origin written into addresses; empty = that of the request
  int rcvbuf = 0;
  std::filesystem::path store;            // SQLite file of the lasting state; empty = memory
  std::optional<std::int64_t> review_ms;  // review step's delay; none = only the admin call
  int keep_alive_seconds = 90;
};

class Fake {
 public:
  explicit Fake(Options opts);
  bool init(std::string& error);
  void set_ports(int https_port, int http_port);
  void register_routes(httplib::Server& server, bool https);

  using Handler = std::function<void(Ctx&)>;
  struct Route {
    bool api = true;         // signed web API path: signature checked, Date skewed
    bool token = false;      // answers 401 without a session token
    bool need_sign = false;  // the body must carry a valid `sign`
    Handler handler;
  };

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader, bool https);
  void dispatch_admin(Ctx& c);
  bool read_body(Ctx& c);
  json check_version_info(const httplib::Request& req, const std::string& path);
  json check_sign(const json& body);
  std::optional<Fault> take_fault(const std::string& path);
  void shape_reply(const Fault* f, Ctx& c);  // drip, stall, cut off or chunk the body
  void hold(int ms);
  void drop_connection(const httplib::Request& req);
  void set_date(httplib::Response& res, bool api);
  void log_update(std::uint64_t seq, const std::function<void(json&)>& edit);
  std::string with_origin(const std::string& text, const Ctx& c) const;

  void add(const std::string& method, const std::string& path, Route r);
  // Lasting state (persistence.cpp): loaded once, then every change a request made is written
  // in one transaction before its reply goes out. No-ops in memory mode.
  bool load_store(std::string& error);
  void persist();
  std::map<std::string, Store::Rows> lasting_tables() const;  // caller holds mu_
  void put_file(const std::string& path, const std::string& mime, const std::string& bytes);
  void drop_files(const std::string& prefix);  // caller holds mu_
  // Review step (callers hold mu_): a submitted set or change is decided once due.
  void submit_review(SkinUpload& s);
  void settle_reviews();
  std::vector<json> listed_uploads();
  const json* any_skin(const std::string& id);  // catalogue, AI work or built upload
  void reset_locked();  // everything but the catalogue back to the start; caller holds mu_
  void routes_catalog();
  void routes_account();
  void routes_upload();
  void routes_wechat();
  void routes_files();
  void routes_update();
  void routes_ai();
  json admin_update(const json& body);  // caller holds mu_
  json admin_ai(const json& body);      // caller holds mu_
  json ai_task_record(AiTask& t);       // the task as polled; moves it one step (caller holds mu_)

  // Replies.
  void reply_json(Ctx& c, int status, const json& body);
  void ok(Ctx& c, const json& data, const std::string& msg = "");
  void fail(Ctx& c, int status, const std::string& code, const std::string& msg,
            const json& data = nullptr);

  // Catalogue helpers (callers hold mu_).
  json card(const json& skin) const;
  json page_of(const std::vector<json>& items, int page) const;
  const json* find_skin(const std::string& id) const;
  // Upload processing (upload_processing.cpp; callers hold mu_).
  void process_upload(SkinUpload& s, bool new_package, bool new_cover);
  std::string upload_status(const SkinUpload& s) const;
  const json* uploaded_skin(const std::string& id);  // its catalogue entry once built
  json user_record(const std::string& token) const;
  std::optional<std::string> read_data_file(const std::filesystem::path& rel) const;
  // Parses and keeps a multipart body; answers its index in uploads_ (callers hold mu_).
  std::size_t store_multipart(Ctx& c);
  void serve_file(Ctx& c, const std::string& bytes, const std::string& name);

  Options opts_;
  int https_port_ = 0, http_port_ = -1;
  mutable std::mutex origin_mu_;  // guards asset_origin_; replies are built under mu_
  std::string asset_origin_;
  std::optional<PrivateKey> key_;

  std::mutex mu_;
  std::condition_variable wake_;         // holds end early on reset
  std::uint64_t generation_ = 0;         // bumped by reset so held requests let go
  std::map<std::string, Route> routes_;  // "GET /path"
  std::vector<std::pair<std::string, Route>> prefix_routes_;  // GET below a prefix

  // Request log.
  std::uint64_t next_seq_ = 1;
  std::map<std::uint64_t, json> log_;
  std::map<std::uint64_t, std::string> bodies_;

  // Clock and signature settings.
  std::int64_t skew_ms_ = 0;
  std::string date_mode_ = "normal";  // normal, omit, raw
  std::string date_raw_;
  int clock_skew_next_ = 0;
  std::optional<std::int64_t> skew_tolerance_ms_;
  bool enforce_signature_ = true;
  std::optional<std::string> expect_version_;
  std::string token_policy_ = "any";  // any non-empty token, or only "issued" ones
  std::set<std::string> tokens_;
  std::map<std::string, std::string> token_phone_;

  std::vector<Fault> faults_;

  // Account.
  std::string sms_code_ = "123456";
  std::map<std::string, std::string> sent_codes_;  // phone -> code
  std::string captcha_mode_ = "check";             // check, accept, reject
  std::map<std::string, int> captchas_;            // id -> gap x
  std::string nick_name_;
  std::string avatar_url_;
  std::set<std::string> favorites_;
  std::vector<std::string> downloads_;

  // Uploads.
  std::uint64_t next_upload_ = 1;
  std::vector<StoredUpload> uploads_;
  std::map<std::string, UploadSession> sessions_;
  std::optional<std::uint64_t> max_chunk_ = 1048576;
  std::map<std::string, std::uint64_t> preset_received_;
  std::map<std::string, SkinUpload> skins_uploaded_;
  std::uint64_t next_skin_upload_ = 1;
  std::int64_t upload_process_ms_ = 0;  // how long building an upload takes
  std::map<std::string, json> uploaded_records_;
  std::map<std::string, std::string> partial_by_sha_;  // bytes held of files never finished
  std::map<std::string, std::pair<std::string, std::string>> mem_files_;  // path -> mime, bytes
  std::optional<std::int64_t> review_ms_;

  // Lasting state: the store, what it last got of each table, files changed since.
  std::unique_ptr<Store> store_;
  std::map<std::string, std::string> written_;
  std::set<std::string> dirty_files_;
  bool files_cleared_ = false;

  // WeChat.
  std::deque<PollReply> poll_script_;
  int poll_idle_ms_ = 500;
  std::optional<std::string> qr_page_body_;
  std::optional<std::string> qr_uuid_;
  std::optional<std::string> confirm_code_;
  std::optional<std::string> confirm_state_;  // sent back instead of the state given
  int confirm_delay_ms_ = 0;
  std::set<std::string> wechat_codes_;

  // Update host.
  std::optional<std::string> update_manifest_;
  std::map<std::string, std::string> update_files_;

  // AI studio: the generator's script, its tasks and the private skins it made.
  bool ai_enabled_ = true;
  std::vector<int> ai_progress_ = {20, 60, 100};
  std::map<std::string, std::string> ai_outcome_;  // kind -> outcome of the next task
  std::string ai_error_code_;
  std::uint64_t next_ai_task_ = 1;
  std::map<std::string, AiTask> ai_tasks_;
  std::vector<json> ai_skins_;  // newest last

  // Catalogue (from DATA/catalog.json).
  json catalog_;
  std::optional<std::string> stamp_;
  std::optional<json> notice_;
  bool notice_set_ = false;
  std::string qr_png_;
};

}  // namespace fake
