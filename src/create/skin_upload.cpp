/*
 * Uploads the current draft and, when the platform accepts it, records that in the draft. The
 * draft is packaged under its lock, but the transfer runs without it, so the user can go on
 * editing; session and revision numbers show afterwards what changed meanwhile. With no file to
 * send, one plain request is enough. Otherwise a session is opened and ChunkedUpload sends each
 * part in pieces, adapting their size to the measured speed and resuming after failures, before a
 * final request completes the upload. If the platform does not offer sessions, everything goes in
 * a single request.
 */
#include "create/skin_upload.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/events.h"
#include "app/router.h"
#include "create/skin_package.h"
#include "ql/client_settings.h"
#include "ql/runtime.h"
#include "ql/session.h"
#include "ql/sign.h"
#include "ql/upload.h"
#include "ql/url_text.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using ApiResult = std::expected<ql::ApiResponse, ql::AppError>;

// Sends upload:progress, at most about ten a second; the last pair (sent == total) always goes.
class ProgressReporter {
 public:
  explicit ProgressReporter(Shell& shell) : shell_(shell), start_(Clock::now()) {}

  void operator()(std::uint64_t sent, std::uint64_t total) {
    // Held across the time check and the sending, so that callers on different threads cannot both
    // pass the check or send their pairs out of order.
    std::lock_guard lock(mu_);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    const long long since = std::max<long long>(0, now - last_);
    // last_ starts at 0, so an unfinished pair in the first 100 ms is dropped too.
    if (sent < total && since < 100) return;
    last_ = now;
    emit_progress_pair(shell_, "upload:progress", std::min(sent, total), total);
  }

 private:
  Shell& shell_;
  Clock::time_point start_;
  std::mutex mu_;
  long long last_ = 0;
};

std::string body_code(const nlohmann::json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("code");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The JSON library keeps signed and unsigned integers apart, so both are tried. Negative numbers,
// fractions and other types such as the string "5" give nothing.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The result points into body and is valid only as long as body is; a reply of another shape gives
// null instead of throwing.
const nlohmann::json* data_member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return nullptr;
  auto it = data->find(key);
  return it == data->end() ? nullptr : &*it;
}

std::optional<std::uint64_t> data_received(const nlohmann::json& body) {
  const auto* v = data_member(body, "received");
  return v ? non_negative(*v) : std::nullopt;
}

bool is_retry_status(std::uint16_t status) { return status == 429 || status >= 500; }

// The cover's file name: "cover." and its type without "image/", jpeg written jpg.
std::string cover_file_name(std::string mime) {
  // For example, "image/jpeg" loses its prefix, becomes "jpg" and gives "cover.jpg". Each round
  // shortens the text, so both loops end.
  for (std::size_t p; (p = mime.find("image/")) == 0;) mime.erase(0, 6);
  for (std::size_t p; (p = mime.find("jpeg")) != std::string::npos;) mime.replace(p, 4, "jpg");
  return "cover." + mime;
}

// One chunked transfer: the session, the chunks of every part, the final request.
class ChunkedUpload {
 public:
  ChunkedUpload(AppState& core, std::optional<std::string> token, ProgressReporter& progress)
      : core_(core), token_(std::move(token)), progress_(progress) {}

  // Answers the final reply, or the reply that ended the transfer early.
  ApiResult run(const std::string& path, const ql::TextFields& fields,
                const std::vector<ql::UploadPart>& parts, const nlohmann::json& session_reply) {
    const nlohmann::json* sid = data_member(session_reply, "sessionId");
    session_id_ = sid && sid->is_string() ? sid->get<std::string>() : std::string();
    max_chunk_ = read_max_chunk(session_reply);
    for (const auto& p : parts) total_ += p.data.size();
    // The session reply may already list received bytes from an earlier attempt, so a resumed
    // upload starts its progress there and not at zero.
    progress_(std::min(ql::sum_received_bytes(parts, session_reply), total_), total_);
    chunk_ = std::min(max_chunk_, kFirstChunk);
    for (const auto& part : parts) {
      auto ended = send_part(part, session_reply);
      if (!ended) return std::unexpected(ended.error());
      // A reply inside the result is the platform's refusal: it becomes the answer of the whole
      // upload, and the final request is not sent.
      if (*ended) return std::move(**ended);
      // done_ grows only by whole finished parts; report adds the offset within the current one.
      done_ += part.data.size();
    }
    return finish(path, fields);
  }

 private:
  // None when the part is complete; a reply when it ended the transfer.
  using PartResult = std::expected<std::optional<ql::ApiResponse>, ql::AppError>;

  void report(std::uint64_t offset) { progress_(std::min(done_ + offset, total_), total_); }

  // Sends one part from the offset the platform already holds up to its size. Each round sends one
  // chunk and then takes the new offset from the reply, so the platform's count decides and the
  // offset may also move back. An empty or fully received part skips the loop. chunk_ is a member,
  // so the speed learned on one part carries over to the next.
  PartResult send_part(const ql::UploadPart& part, const nlohmann::json& session_reply) {
    const std::uint64_t size = part.data.size();
    std::uint64_t offset =
        std::min(ql::read_received_flag(session_reply, part.field).value_or(0), size);
    std::uint32_t failures = 0;
    while (offset < size) {
      const std::uint64_t end = std::min(size, offset + chunk_);
      const std::uint64_t length = end - offset;
      const auto started = Clock::now();
      auto sent = send_chunk(part, offset, length);
      bool retry = false;
      if (!sent) {
        // Only network failures are worth repeating; an error such as a failed signing ends the
        // transfer at once.
        if (sent.error().kind() != ql::AppError::Kind::Network)
          return std::unexpected(sent.error());
        retry = true;
      } else if (ql::is_api_success(*sent)) {
        // A success without a usable count is taken to mean that the whole chunk was accepted.
        const std::uint64_t next = std::min(size, data_received(sent->body).value_or(end));
        // Only a full chunk is used to measure speed. The short rest at the end of a part would
        // otherwise shrink chunk_ for the part that follows.
        if (length == chunk_) {
          const double secs = std::chrono::duration<double>(Clock::now() - started).count();
          chunk_ = adapt_chunk_size(length, secs, max_chunk_);
        }
        // A reply that takes nothing counts as a failed attempt, so that a platform that
        // keeps answering so cannot hold the upload in a loop.
        if (next <= offset) {
          if (++failures > kMaxChunkFailures) return stalled();
        } else {
          failures = 0;
        }
        offset = next;
        report(offset);
        continue;
      } else if (sent->status == 409 && body_code(sent->body) == "UPLOAD_CHUNK_GAP") {
        // The platform misses earlier bytes and names where to go on; without a number the part
        // starts again from 0. Only a gap reply that does not move the offset forward counts as a
        // failure, since going back could otherwise repeat without end.
        const std::uint64_t next = std::min(size, data_received(sent->body).value_or(0));
        if (next <= offset && ++failures > kMaxChunkFailures) return stalled();
        offset = next;
        report(offset);
        continue;
      } else if (is_retry_status(sent->status)) {
        retry = true;
      } else {
        return std::optional<ql::ApiResponse>(std::move(*sent));
      }
      if (retry) {
        // failures counts attempts since the last accepted chunk: kMaxChunkFailures of them are
        // tolerated and the next one ends the upload.
        if (++failures > kMaxChunkFailures) return stalled();
        wait_before_retry(failures);
        // A chunk may have arrived although its reply was lost, so the offset is asked for again
        // before anything is resent.
        auto ended = resync(part, size, offset);
        if (ended) return std::optional<ql::ApiResponse>(std::move(*ended));
        // Smaller chunks lose less when the connection breaks again; kMinChunk is the floor.
        chunk_ = chunk_ >= kMinChunk + 1 ? std::max(kMinChunk, chunk_ / 2) : kMinChunk;
      }
    }
    return std::optional<ql::ApiResponse>();
  }

  static PartResult stalled() { return std::unexpected(ql::AppError::network("upload stalled")); }

  static void wait_before_retry(std::uint32_t failures) {
    const auto unit = ql::client_settings().chunk_retry_unit;
    std::this_thread::sleep_for(unit * static_cast<long long>(retry_wait_units(failures)));
  }

  // Asks the platform what it holds of the part; a reply that is neither a success nor a
  // passing failure ends the transfer.
  std::optional<ql::ApiResponse> resync(const ql::UploadPart& part, std::uint64_t size,
                                        std::uint64_t& offset) {
    auto r = ql::signed_request(core_.api, "GET", "/upload/session", {{"sessionId", session_id_}},
                                std::nullopt, std::nullopt, token_);
    // If the question fails as well, the offset stays as it was and the next chunk tests the
    // connection again.
    if (!r) return std::nullopt;
    if (ql::is_api_success(*r)) {
      if (auto received = ql::read_received_flag(r->body, part.field)) {
        offset = std::min(size, *received);
        report(offset);
      }
      return std::nullopt;
    }
    if (is_retry_status(r->status)) return std::nullopt;
    return std::move(*r);
  }

  ApiResult send_chunk(const ql::UploadPart& part, std::uint64_t offset, std::uint64_t length) {
    auto req = ql::attach_signed_headers(core_.api, "POST", "/upload/chunk", token_);
    if (!req) return std::unexpected(req.error());
    if (!core_.api.client) return std::unexpected(ql::AppError::network("no HTTP client"));
    if (!req->error)
      req->url += "?sessionId=" + ql::form_urlencode(session_id_) +
                  "&field=" + ql::form_urlencode(part.field) + "&offset=" + std::to_string(offset);
    req->add_header("Content-Type", "application/octet-stream");
    // The chunk is read straight from the part: no copy per chunk.
    auto source = std::make_shared<ql::BodySource>();
    // The position is shared by read and rewind, so the client can start the same body over from
    // its first byte. The bytes themselves are borrowed from the part, which has to stay alive
    // until send returns.
    auto pos = std::make_shared<std::uint64_t>(0);
    const std::uint8_t* base = part.data.data() + offset;
    source->size = length;
    source->read = [base, length, pos](char* buf, std::size_t max) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, length - *pos));
      std::memcpy(buf, base + *pos, n);
      *pos += n;
      return n;
    };
    source->rewind = [pos] {
      *pos = 0;
      return true;
    };
    req->source = std::move(source);
    const auto t = ql::client_settings();
    // The time limit grows by one second for each full 4096 bytes: a chunk of 1048576 bytes gets
    // 256 seconds on top of the base.
    req->timeout = t.chunk_timeout_base + std::chrono::seconds(length / 4096);
    req->max_body = ql::kApiReplyCap;
    auto res = core_.api.client->send(std::move(*req));
    if (!res) return std::unexpected(ql::network_error(res.error()));
    ql::parse_http_date(res->headers);
    return ql::ApiResponse{res->status, ql::parse_reply_body(res->body)};
  }

  ApiResult finish(const std::string& path, ql::TextFields fields) {
    // The files are on the platform already, so this form carries only the text fields and the
    // session id that ties them to those files.
    fields.emplace_back("uploadSession", session_id_);
    auto req = ql::attach_signed_headers(core_.api, "POST", path, token_);
    if (!req) return std::unexpected(req.error());
    if (!core_.api.client) return std::unexpected(ql::AppError::network("no HTTP client"));
    const std::string boundary = ql::multipart::random_boundary();
    req->add_header("Content-Type", "multipart/form-data; boundary=" + boundary);
    req->body = ql::multipart::render(boundary, fields, {});
    req->timeout = ql::client_settings().upload_finish_timeout;
    req->max_body = ql::kApiReplyCap;
    auto res = core_.api.client->send(std::move(*req));
    if (!res) return std::unexpected(ql::network_error(res.error()));
    ql::parse_http_date(res->headers);
    return ql::ApiResponse{res->status, ql::parse_reply_body(res->body)};
  }

  AppState& core_;
  std::optional<std::string> token_;
  ProgressReporter& progress_;
  std::string session_id_;
  std::uint64_t max_chunk_ = kDefaultMaxChunk;
  std::uint64_t chunk_ = kFirstChunk;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
};

// Marks the draft as uploaded when the platform took it. A new upload id is kept even when
// the draft was edited meanwhile (so the next upload updates it rather than making another);
// the draft becomes clean only when it was not edited.
void mark_uploaded(AppState& core, const PackagedDraft& packaged, const ql::ApiResponse& reply) {
  if (!ql::is_api_success(reply)) return;
  const nlohmann::json* id = data_member(reply.body, "uploadId");
  std::string upload_id = id && id->is_string() ? id->get<std::string>() : std::string();
  std::lock_guard lock(core.draft_mu);
  Draft& d = core.draft;
  // A different session means that another draft has been opened since; its id and saved mark must
  // not be touched.
  if (d.session == packaged.session) {
    if (!upload_id.empty()) d.id = upload_id;
    // saved takes the revision only if it is still the packaged one: packaged at 7 and edited to
    // 8, the draft stays unsaved.
    if (d.revision == packaged.revision && d.id) d.saved = d.revision;
  }
  std::lock_guard synced(core.synced_mu);
  core.synced = SyncedHash{packaged.session, packaged.sha256};
}

}  // namespace

// Aims at the bytes that three seconds would carry at the measured speed, but moves at most to
// half or double the last length. 1000000 bytes in 1 second aim at 3000000 and are held to
// 2000000, before the limits of kMinChunk and max_chunk apply. Times under 0.05 seconds count as
// 0.05, which avoids a division by zero.
std::uint64_t adapt_chunk_size(std::uint64_t length, double secs, std::uint64_t max_chunk) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const double t = static_cast<double>(length) * 3.0 / std::max(secs, 0.05);
  std::uint64_t target;
  // Written as a negation so that a NaN also lands here. The next test catches 2^64 and above,
  // where the conversion to an integer would be undefined.
  if (!(t > 0))
    target = 0;
  else if (t >= 18446744073709551616.0)
    target = kMax;
  else
    target = static_cast<std::uint64_t>(t);
  const std::uint64_t doubled = length > kMax / 2 ? kMax : length * 2;
  target = std::clamp(target, length / 2, doubled);
  return std::clamp(target, kMinChunk, std::max(max_chunk, kMinChunk));
}

std::uint64_t retry_wait_units(std::uint32_t failures) {
  // Failures 1 to 4 give 2, 4, 8 and 16 units; from the fifth on, 32 is cut to 30. Capping the
  // exponent also keeps the shift in range.
  const std::uint32_t e = std::min<std::uint32_t>(failures, 5);
  return std::min<std::uint64_t>(std::uint64_t{1} << e, 30);
}

std::uint64_t read_max_chunk(const nlohmann::json& body) {
  const nlohmann::json* v = data_member(body, "maxChunk");
  auto n = v ? non_negative(*v) : std::nullopt;
  if (!n) return kDefaultMaxChunk;
  // A limit at or below kMinChunk is raised to it, so a reply of 0 cannot produce empty chunks
  // that never advance.
  return *n < kMinChunk + 1 ? kMinChunk : *n;
}

std::expected<ql::ApiResponse, ql::AppError> upload_skin(AppState& core, Shell& shell,
                                                         const UploadArgs& args) {
  // Checked first, so that without a sign-in the chosen cover stays in place and nothing is
  // packaged.
  auto token = core.session ? core.session->session_token() : std::nullopt;
  if (!token) return std::unexpected(ql::AppError::api(401, ""));
  std::optional<DraftCover> cover;
  {
    // The swap moves the cover out of the shared state under its lock, so this upload alone owns
    // the bytes and a later upload does not send them again by accident.
    std::lock_guard lock(core.cover_mu);
    cover.swap(core.cover);
  }
  if (args.tag_ids.size() > 3)
    return std::unexpected(ql::AppError::invalid("at most 3 categories"));
  const std::string tags_json = ql::dump_compact(nlohmann::json(args.tag_ids));

  auto packaged = ql::wait_studio(
      [&] { return write_skin_package(core, args.name, args.description, args.tag_ids); });
  if (!packaged) return std::unexpected(packaged.error());

  // The name and description come from the packaged draft and not from args, so the platform gets
  // them as the draft now holds them.
  ql::TextFields fields{{"tagIds", tags_json},
                        {"name", packaged->name},
                        {"description", packaged->description},
                        {"publish", args.publish ? "1" : "0"}};
  if (packaged->id) fields.emplace_back("uploadId", *packaged->id);
  // Must be read before the package is moved into the parts and reset; after that, package is
  // empty in both cases.
  const bool keep = !packaged->package;
  if (keep) fields.emplace_back("packMode", "keep");
  // A newly chosen cover wins over a request to remove the old one.
  if (!cover && args.remove_cover) fields.emplace_back("coverMode", "remove");
  std::vector<ql::UploadPart> parts;
  if (packaged->package)
    parts.push_back({"file", "skin.zip", "application/zip", std::move(*packaged->package)});
  packaged->package.reset();
  if (cover)
    parts.push_back({"cover", cover_file_name(cover->mime), cover->mime, std::move(cover->bytes)});
  const std::string path = packaged->id ? "/upload/update" : "/upload/create";
  ProgressReporter progress(shell);

  // Every reply from here on goes through this, whichever way it was sent; mark_uploaded ignores
  // replies that are not a success.
  auto finish = [&](ApiResult r) -> ApiResult {
    if (r) mark_uploaded(core, *packaged, *r);
    return r;
  };

  // Reached when the platform keeps its copy of the states and there is no new cover, so only text
  // fields are sent.
  if (parts.empty()) return finish(ql::upload_with_watchdog(core.api, path, fields, {}, token));

  // Checked before a session is opened, as the chunked way uses this path only after all chunks
  // have been sent.
  if (auto ok = ql::check_api_path(path); !ok) return std::unexpected(ok.error());
  nlohmann::json session_body = nlohmann::json::object();  // keys in byte order
  session_body["files"] = ql::describe_upload_files(parts);
  if (keep) session_body["packMode"] = "keep";
  if (packaged->id) session_body["uploadId"] = *packaged->id;
  auto session = ql::signed_request(core.api, "POST", "/upload/session", {}, session_body,
                                    std::nullopt, token);
  if (!session) return std::unexpected(session.error());
  const std::string code = body_code(session->body);
  // A 404 without an UPLOAD_ code, or this 405, says that the session address itself is unknown,
  // so the files go in one request. A 404 with such a code is a real answer about the upload and
  // is returned to the caller below.
  if ((session->status == 404 && !code.starts_with("UPLOAD_")) ||
      (session->status == 405 && code == "METHOD_NOT_ALLOWED")) {
    return finish(ql::upload_with_watchdog(
        core.api, path, fields, std::move(parts), token,
        [&progress](std::uint64_t s, std::uint64_t t) { progress(s, t); }));
  }
  if (!ql::is_api_success(*session)) return finish(std::move(*session));
  // run borrows the parts and the session reply, which both live in this function until it
  // returns.
  ChunkedUpload upload(core, token, progress);
  return finish(upload.run(path, fields, parts, session->body));
}

Reply draft_upload(CommandContext& ctx) {
  UploadArgs a;
  APP_ARG(name, ctx.args.text("name"));
  APP_ARG(description, ctx.args.text("description"));
  APP_ARG(publish, ctx.args.boolean("publish"));
  APP_ARG(remove_cover, ctx.args.opt_bool("removeCover"));
  APP_ARG(tags, ctx.args.opt_text_list("tagIds"));
  a.name = std::move(name);
  a.description = std::move(description);
  a.publish = publish;
  // Leaving out removeCover means false, and leaving out tagIds means no tags.
  a.remove_cover = remove_cover.value_or(false);
  a.tag_ids = tags ? std::move(*tags) : std::vector<std::string>{};
  auto r = upload_skin(*ctx.core, ctx.shell, a);
  if (!r) return r.error();
  return Reply::json_text(ql::api_response_json(*r));
}

}  // namespace app
