/*
 * Sends files and text fields as one multipart/form-data POST and gives up when the transfer or
 * the reply takes too long. upload_with_watchdog checks its input, wraps the parts in a
 * MultipartStream and lets the HTTP client pull the body from it. As pieces of file data are
 * taken, the stream updates a shared Watch, which the request's watch callback compares with the
 * clock. Further helpers describe the files by hash and read back from the reply how many bytes
 * the server received.
 */
#include "ql/upload.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

#include "ql/client_settings.h"
#include "ql/http_client.h"
#include "ql/sign.h"

namespace ql {

namespace multipart {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// Characters a URL path segment percent-encodes.
bool segment_encodes(unsigned char c) {
  return c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == '%';
}

bool tchar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}
}  // namespace

// Plain names are quoted; a name with a space, quote, control or non-ASCII byte takes the extended
// form, so "a b" becomes name*=utf-8''a%20b. Quotes and line breaks therefore cannot end the value
// or the header line early.
std::string name_param(std::string_view name) {
  if (std::none_of(name.begin(), name.end(),
                   [](char c) { return segment_encodes(static_cast<unsigned char>(c)); }))
    return "name=\"" + std::string(name) + "\"";
  std::string out = "name*=utf-8''";
  for (unsigned char c : name) {
    if (segment_encodes(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Stays in quoted form whatever the name holds and escapes just the characters that would break
// the quoting or the line. Other bytes, UTF-8 included, pass unchanged.
std::string filename_param(std::string_view name) {
  std::string out = "filename=\"";
  for (char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// Requires a non-empty type and subtype of token characters, then optionally parameters. In
// "text/plain ; charset=utf-8" the scan stops at the space, the blanks are skipped and the ';' is
// found; "text/plain x" fails at that point. The check matters because file_head copies the type
// into a header line as it is.
bool valid_mime(std::string_view mime) {
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  std::size_t i = 0;
  for (; i < slash; ++i)
    if (!tchar(static_cast<unsigned char>(mime[i]))) return false;
  std::size_t j = slash + 1;
  for (; j < mime.size() && tchar(static_cast<unsigned char>(mime[j])); ++j) {
  }
  if (j == slash + 1) return false;
  if (j == mime.size()) return true;
  // Parameters: anything printable after a ';'.
  std::string_view rest = mime.substr(j);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != ';') return false;
  return valid_header_value(rest);
}

// The empty line ends the part's headers; the caller appends the value and its closing line break.
std::string text_head(const std::string& boundary, const std::string& name) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; " + name_param(name) + "\r\n\r\n";
}

std::string file_head(const std::string& boundary, const UploadPart& p) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; " + name_param(p.field) + "; " +
         filename_param(p.name) + "\r\nContent-Type: " + p.mime + "\r\n\r\n";
}

std::string tail(const std::string& boundary) { return "--" + boundary + "--\r\n"; }

// Builds the whole body in memory. For the same boundary and input it gives the same bytes as
// MultipartStream, so a change to the framing has to be made in both.
std::string render(const std::string& boundary, const TextFields& fields,
                   const std::vector<UploadPart>& parts) {
  std::string out;
  for (const auto& [k, v] : fields) out += text_head(boundary, k) + v + "\r\n";
  for (const auto& p : parts) {
    out += file_head(boundary, p);
    out.append(reinterpret_cast<const char*>(p.data.data()), p.data.size());
    out += "\r\n";
  }
  out += tail(boundary);
  return out;
}

}  // namespace multipart

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the stream, which writes the counters, and the watch callback, which reads them. total
// and start are plain fields because they are set before the request is sent. total and sent count
// file data only, without the framing.
struct Watch {
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> last_progress{0};  // ms from start to the latest chunk
  Clock::time_point start;
};

// The multipart body: framing texts and file data, streamed; file data leaves in pieces of
// at most 64 KiB, each counted when the client takes it.
class MultipartStream {
 public:
  // Lays the body out as a list of segments in sending order and adds up size_ on the way, so the
  // exact body length is known before the first read.
  MultipartStream(std::string boundary, const TextFields& fields, std::vector<UploadPart> parts,
                  std::shared_ptr<Watch> watch, UploadProgress progress)
      : parts_(std::move(parts)), watch_(std::move(watch)), progress_(std::move(progress)) {
    for (const auto& [k, v] : fields) add_text(multipart::text_head(boundary, k) + v + "\r\n");
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      add_text(multipart::file_head(boundary, parts_[i]));
      segs_.push_back({{}, static_cast<int>(i)});
      size_ += parts_[i].data.size();
      add_text("\r\n");
    }
    add_text(multipart::tail(boundary));
  }

  std::uint64_t size() const { return size_; }

  // Fills buf from the current segment onwards and returns 0 at the end of the body. A call may
  // return less than max, because a new file piece does not start behind bytes already written.
  // For a 100 KiB file and a 64 KiB buffer, the first call returns just the framing, the second
  // 65536 bytes, and the third the remaining 36864 followed by the closing framing.
  std::size_t read(char* buf, std::size_t max) {
    std::size_t written = 0;
    while (written < max && seg_ < segs_.size()) {
      const Seg& s = segs_[seg_];
      if (s.file < 0) {
        const std::size_t n = std::min(max - written, s.text.size() - off_);
        std::memcpy(buf + written, s.text.data() + off_, n);
        written += n;
        off_ += n;
        if (off_ == s.text.size()) next();
        continue;
      }
      const auto& data = parts_[static_cast<std::size_t>(s.file)].data;
      // No piece is in progress. An empty file or one fully sent moves on to the next segment
      // without being counted; otherwise a piece is opened and counted once, even if several reads
      // are needed to copy it.
      if (chunk_left_ == 0) {
        if (off_ == data.size()) {
          next();
          continue;
        }
        // A new piece starts at the front of the client's buffer, so it goes out whole.
        if (written > 0) break;
        chunk_left_ = std::min(kUploadChunk, data.size() - off_);
        take(chunk_left_);
      }
      const std::size_t n = std::min(max - written, chunk_left_);
      std::memcpy(buf + written, data.data() + off_, n);
      written += n;
      off_ += n;
      chunk_left_ -= n;
      if (chunk_left_ == 0 && off_ == data.size()) next();
    }
    return written;
  }

  // Sets the position back to the first segment so the body can be sent again. The segments and
  // file data are kept after reading, which makes this possible.
  bool rewind() {
    seg_ = 0;
    off_ = 0;
    chunk_left_ = 0;
    return true;
  }

 private:
  // Either framing text, with file at -1, or an index into parts_, with text empty. The index
  // avoids a second copy of the file data.
  struct Seg {
    std::string text;
    int file = -1;
  };
  void add_text(std::string t) {
    size_ += t.size();
    segs_.push_back({std::move(t), -1});
  }
  void next() {
    ++seg_;
    off_ = 0;
    chunk_left_ = 0;
  }
  void take(std::size_t n) {
    // fetch_add returns the value before the addition, so n is added again to get the new total
    // for the progress callback. That callback runs inside read and holds up the body while it
    // works.
    const std::uint64_t sent = watch_->sent.fetch_add(n) + n;
    watch_->last_progress.store(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - watch_->start)
            .count()));
    if (progress_) progress_(sent, watch_->total);
  }

  std::vector<UploadPart> parts_;
  std::shared_ptr<Watch> watch_;
  UploadProgress progress_;
  std::vector<Seg> segs_;
  std::uint64_t size_ = 0;
  std::size_t seg_ = 0, off_ = 0, chunk_left_ = 0;
};

}  // namespace

// Writes 32 bytes as 64 hex digits with a hyphen after every 16, 67 characters in all. That stays
// within the 70 that MIME allows, and the characters need no quoting in the Content-Type header.
std::string multipart::random_boundary() {
  unsigned char r[32];
  RAND_bytes(r, sizeof r);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i && i % 8 == 0) out += '-';
    out += hex[r[i] >> 4];
    out += hex[r[i] & 15];
  }
  return out;
}

// The time allowed for a reply grows with the file size in whole 8 KiB units: 1 MiB adds 128
// units, while 8191 bytes add none. The cap on units bounds the wait for very large uploads.
std::chrono::milliseconds upload_answer_budget(std::uint64_t total) {
  const auto t = client_settings();
  return t.answer_base +
         t.answer_per_8k * static_cast<long long>(std::min(total / 8192, t.answer_units_cap));
}

std::expected<ApiResponse, AppError> upload_with_watchdog(const ApiClient& client,
                                                          std::string_view path, TextFields fields,
                                                          std::vector<UploadPart> parts,
                                                          const std::optional<std::string>& token,
                                                          UploadProgress progress) {
  if (auto ok = check_api_path(path); !ok) return std::unexpected(ok.error());
  if (!client.client) return std::unexpected(AppError::network("no HTTP client"));
  const auto timings = client_settings();
  auto watch = std::make_shared<Watch>();
  // The total and the MIME checks below need the parts, so both come before the parts are moved
  // into the stream.
  for (const auto& p : parts) watch->total += p.data.size();
  watch->start = Clock::now();

  for (const auto& p : parts)
    if (!multipart::valid_mime(p.mime))
      return std::unexpected(
          AppError::network("builder error: invalid MIME type `" + p.mime + "`"));
  const std::string boundary = multipart::random_boundary();
  auto stream = std::make_shared<MultipartStream>(boundary, fields, std::move(parts), watch,
                                                  std::move(progress));
  const auto budget = upload_answer_budget(watch->total);

  auto req = attach_signed_headers(client, "POST", path, token);
  if (!req) return std::unexpected(req.error());
  req->add_header("Content-Type", "multipart/form-data; boundary=" + boundary);
  auto source = std::make_shared<BodySource>();
  source->size = stream->size();
  // Both callbacks hold a shared pointer, so the stream lives as long as the request can ask for
  // data or start over.
  source->read = [stream](char* buf, std::size_t max) { return stream->read(buf, max); };
  source->rewind = [stream] { return stream->rewind(); };
  req->source = std::move(source);
  req->timeout = timings.upload_timeout;
  req->max_body = kApiReplyCap;
  req->watch_every = timings.watchdog_every;
  // Works in two phases, both timed from the latest piece. While file data remains, a pause beyond
  // stall_limit counts as a stall; once everything is taken, the answer budget applies. An upload
  // without file data starts in the second phase, timed from start.
  req->watch = [watch, stall = timings.stall_limit, budget]() -> std::optional<std::string> {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - watch->start).count();
    const auto last = static_cast<long long>(watch->last_progress.load());
    // The stream may record a piece after elapsed was computed, which would make the difference
    // negative; the floor of zero covers that.
    const long long since = std::max<long long>(0, elapsed - last);
    if (watch->sent.load() < watch->total) {
      if (since > stall.count()) return std::string("upload stalled");
    } else if (since > budget.count()) {
      return std::string("no response");
    }
    return std::nullopt;
  };

  auto res = client.client->send(std::move(*req));
  if (!res) return std::unexpected(network_error(res.error()));
  parse_http_date(res->headers);
  // Any HTTP status is passed on as a response; an error from send means that the exchange itself
  // failed.
  return ApiResponse{res->status, parse_reply_body(res->body)};
}

// Gives one object per part, in the order of the parts, with the SHA-256 of its content as 64
// lowercase hex digits.
nlohmann::json describe_upload_files(const std::vector<UploadPart>& parts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : parts) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(p.data.data(), p.data.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string digest;
    for (unsigned int i = 0; i < len; ++i) {
      digest += hex[md[i] >> 4];
      digest += hex[md[i] & 15];
    }
    nlohmann::json d = nlohmann::json::object();  // byte order: field, mime, name, sha256, size
    d["field"] = p.field;
    d["mime"] = p.mime;
    d["name"] = p.name;
    d["sha256"] = digest;
    d["size"] = static_cast<std::uint64_t>(p.data.size());
    out.push_back(std::move(d));
  }
  return out;
}

// Looks in data.files for the entry whose field matches and returns its received count. The first
// match decides: if its count is missing, negative or not an integer, the result is empty and
// later entries are not tried. Entries of the wrong shape are skipped.
std::optional<std::uint64_t> read_received_flag(const nlohmann::json& body,
                                                std::string_view field) {
  if (!body.is_object()) return std::nullopt;
  auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return std::nullopt;
  auto files = data->find("files");
  if (files == data->end() || !files->is_array()) return std::nullopt;
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    auto name = f.find("field");
    if (name == f.end() || !name->is_string() || name->get_ref<const std::string&>() != field)
      continue;
    auto r = f.find("received");
    if (r == f.end()) return std::nullopt;
    if (r->is_number_unsigned()) return r->get<std::uint64_t>();
    if (r->is_number_integer() && r->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(r->get<std::int64_t>());
    return std::nullopt;
  }
  return std::nullopt;
}

std::uint64_t sum_received_bytes(const std::vector<UploadPart>& parts, const nlohmann::json& body) {
  std::uint64_t sum = 0;
  // A part the reply does not report counts as zero, so the sum falls short instead of failing.
  for (const auto& p : parts) sum += read_received_flag(body, p.field).value_or(0);
  return sum;
}

}  // namespace ql
