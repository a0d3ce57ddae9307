/*
 * Sends HTTP requests through libcurl and offers helpers for headers and URLs. send() moves the
 * request into a Transfer, and libcurl's callbacks work on it in the sending thread: on_header
 * gathers each head, on_write takes the body, on_read and on_seek feed an upload. Between rounds
 * of work send() may ask the request's watch whether to give up, and limit_progress builds such a
 * watch from times its wrapped callbacks record. Easy handles are pooled for later calls, while
 * connections, DNS results and TLS sessions sit in a Share that outlives each call.
 */
#include "ql/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ql {

// Ignores case and gives the earliest match in list order, so a repeated header yields its first
// value.
std::optional<std::string> HttpHeaders::first(std::string_view name) const {
  for (const auto& [k, v] : items) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

// A CR or LF would end the header line and let the rest of the value pass as another header. Tab,
// bytes from 0x80 up and the empty value are accepted.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

namespace {

// libcurl must be set up before its other calls, and url_host or normalize_url may run before any
// client exists, so they call this as well as create().
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Libcurl gets the address of this object as lock user data, so it must stay where it was built;
// the mutexes make it impossible to copy or move.
struct Share {
  CURLSH* handle = nullptr;
  // One mutex for each kind of shared data, indexed by curl_lock_data, so a DNS lookup does not
  // wait for the session cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(handle); }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

// The state of one send(), reached by the callbacks through their user pointer. It must live until
// the easy handle has left the multi handle.
struct Transfer {
  HttpRequest req;
  HttpResponse res;
  // Set once the final head is complete, not for interim answers or followed redirects. Errors
  // report it as head_received.
  bool head_done = false;
  bool too_large = false;
  bool aborted = false;
  int redirects_seen = 0;
  // Status of the head now being read; it is copied to res.status only when that head proves
  // final.
  std::uint16_t head_status = 0;
  // Counts body bytes handed to on_data too, which never reach res.body, so max_body holds in both
  // modes.
  std::size_t received = 0;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Libcurl passes one whole header line per call. Returning any number other than len makes it stop
// the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim answer, a redirect or the final one.
    t.res.headers.items.clear();
    t.head_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      // For "HTTP/1.1 404 Not Found" the first space is at 8, and the digits after it build 4, 40,
      // 404.
      for (std::size_t i = sp + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        code = code * 10 + (line[i] - '0');
      t.head_status = static_cast<std::uint16_t>(code);
    }
    return len;
  }
  // A blank line ends a head; only now are all its headers known, so here it is judged interim,
  // redirect or final.
  if (trim(line).empty()) {
    const auto st = t.head_status;
    if (st >= 100 && st < 200) return len;
    // Must agree with FOLLOWLOCATION and MAXREDIRS in configure(). A 302 without Location is
    // final, and so is an eleventh redirect, since redirects_seen is then 10.
    const bool follows = st >= 300 && st < 400 && st != 304 &&
                         t.res.headers.first("location").has_value() && t.redirects_seen < 10;
    if (follows) {
      ++t.redirects_seen;
      return len;
    }
    t.head_done = true;
    t.res.status = st;
    // The caller sees the final head before any of its body; returning 0 here ends the exchange,
    // and aborted tells send() why.
    if (t.req.on_head && !t.req.on_head(st, t.res.headers)) {
      t.aborted = true;
      return 0;
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.res.headers.items.emplace_back(lower(std::string(trim(line.substr(0, colon)))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return len;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t.head_done = true;
  // Tested before the chunk is used: with max_body 100 and 90 received, a chunk of 20 is dropped
  // whole and the transfer stops.
  if (t.received + len > t.req.max_body) {
    t.too_large = true;
    return 0;
  }
  t.received += len;
  if (t.req.on_data) {
    // A streaming caller gets the bytes here and res.body stays empty.
    if (!t.req.on_data(std::string_view(data, len))) {
      t.aborted = true;
      return 0;
    }
    return len;
  }
  t.res.body.append(data, len);
  return len;
}

std::size_t on_read(char* buf, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return t.req.source->read(buf, size * n);
}

// Libcurl rewinds an upload when it must send the body again, as after some redirects. Only a
// return to the start is possible, and only if the source has a rewind.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (offset == 0 && origin == SEEK_SET && t.req.source->rewind && t.req.source->rewind())
    return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_CANTSEEK;
}

// CURL_CA_BUNDLE wins over SSL_CERT_FILE, and a variable set to nothing counts as unset. It is
// read once, when the client is built.
std::optional<std::string> ca_file_from_env() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string(v);
  }
  return std::nullopt;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options)
      : HttpClient(std::move(options)), ca_file_(ca_file_from_env()) {}

  // Pooled handles stay attached to the share, and curl_share_cleanup refuses a share in use. This
  // body runs before share_ is destroyed, which gives the needed order.
  ~CurlClient() override {
    for (CURL* e : idle_) curl_easy_cleanup(e);
  }

  // Blocks until the exchange ends. HTTP error statuses such as 404 are returned as responses;
  // HttpError is for a bad request, a failed transfer, a limit or an abort.
  std::expected<HttpResponse, HttpError> send(HttpRequest request) override {
    if (request.error) {
      return std::unexpected(
          HttpError{HttpError::Kind::InvalidRequest, "builder error: " + *request.error, false});
    }
    auto t = std::make_unique<Transfer>();
    t->req = std::move(request);
    CURL* e = acquire();
    // Libcurl writes its error text here during the transfer. An empty first byte afterwards means
    // it gave none, and the generic text for the code is used.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    curl_slist* headers = nullptr;
    configure(e, *t, errbuf, headers);

    CURLM* m = curl_multi_init();
    curl_multi_add_handle(m, e);
    std::optional<std::string> abandoned;
    using Clock = std::chrono::steady_clock;
    // An interval of zero would have the loop call the watch on every round, so it is raised to 1
    // ms.
    const auto every = std::max(t->req.watch_every, std::chrono::milliseconds(1));
    auto next_watch = Clock::now() + every;
    int running = 1;
    for (;;) {
      curl_multi_perform(m, &running);
      if (!running) break;
      int wait_ms = 1000;
      // Once the head is in, the watch goes on only if the request asked for that; otherwise a
      // slow body is left to the other time-outs.
      if (t->req.watch && (!t->head_done || t->req.watch_after_head)) {
        const auto now = Clock::now();
        if (now >= next_watch) {
          if (auto why = t->req.watch()) {
            abandoned = std::move(why);
            break;
          }
          next_watch = now + every;
        }
        // Sleeps no longer than the next watch is away: 250 ms left gives 250, a time already past
        // gives 1. Socket activity ends the poll sooner.
        wait_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(next_watch - Clock::now())
                .count(),
            1, 1000));
      }
      curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    }
    CURLcode rc = CURLE_OK;
    if (!abandoned) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    // Removing an unfinished transfer closes its connection instead of returning it.
    curl_multi_remove_handle(m, e);
    // The header list is freed only after the transfer is detached, as libcurl keeps a pointer to
    // it, and release() resets the handle before another call can take it.
    curl_multi_cleanup(m);
    curl_slist_free_all(headers);
    release(e);

    // Comes before the rc test, because an abandoned transfer has no result and rc is still
    // CURLE_OK.
    if (abandoned)
      return std::unexpected(HttpError{HttpError::Kind::Aborted, *abandoned, t->head_done});
    if (rc != CURLE_OK) {
      HttpError err;
      err.head_received = t->head_done;
      // A callback that returns 0 gives libcurl only a general write or read failure, so the flags
      // in the Transfer tell the cases apart, size first.
      if (t->too_large) {
        err.kind = HttpError::Kind::TooLarge;
        err.message = "the answer body is too large (more than " + std::to_string(t->req.max_body) +
                      " bytes)";
        return std::unexpected(err);
      }
      err.kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::Timeout
                 : t->aborted                   ? HttpError::Kind::Aborted
                                                : HttpError::Kind::Transport;
      err.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      while (!err.message.empty() && err.message.back() == '\n') err.message.pop_back();
      if (err.kind == HttpError::Kind::Aborted && t->aborted)
        err.message = "the exchange was abandoned by its reader";
      return std::unexpected(err);
    }
    return std::move(t->res);
  }

 private:
  // Expects a handle without options from an earlier request. Libcurl keeps pointers to t, errbuf,
  // the body and the header list, so all must outlive the transfer; headers goes back to send() to
  // be freed.
  void configure(CURL* e, Transfer& t, char* errbuf, curl_slist*& headers) {
    auto& r = t.req;
    curl_easy_setopt(e, CURLOPT_SHARE, share_.handle);
    // Keeps libcurl from using signals for its time-outs, which would disturb other threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    const char* protocols = r.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    // Zero or less sets no limit on the whole transfer; the connect time-out still applies.
    if (r.timeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.host_ca_file.empty() && !options_.host_ca_host.empty() &&
        url_host(r.url) == lower(options_.host_ca_host))
      // A redirect elsewhere keeps this trust alone, so it fails rather than trusting more.
      curl_easy_setopt(e, CURLOPT_CAINFO, options_.host_ca_file.c_str());
    else if (ca_file_)
      curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_->c_str());
    // Without this, a proxy's "200" answer to CONNECT would reach on_header and pass for the final
    // head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    bool has_type = false;
    for (const auto& [k, v] : r.headers) {
      if (lower(k) == "content-type") has_type = true;
      std::string line = k + ": " + v;
      // curl_slist_append copies the text, so line may end with each round.
      headers = curl_slist_append(headers, line.c_str());
    }
    const bool has_body = r.body.has_value() || r.source != nullptr;
    // No "Expect: 100-continue" round trip, and no form content type of curl's own.
    headers = curl_slist_append(headers, "Expect:");
    // A name with nothing after its colon tells libcurl to leave that header out.
    if (!has_type) headers = curl_slist_append(headers, "Content-Type:");

    // Sent once: a reused connection is the only case in which libcurl resends by itself.
    if (r.method != "GET" && r.method != "HEAD") curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    // A GET with a body takes the last branch instead: it is set up as a POST, then CUSTOMREQUEST
    // puts GET back on the request line.
    if (r.method == "GET" && !has_body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (r.source) {
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_seek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.source->size));
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
      } else {
        // POSTFIELDS stores the pointer without copying, hence a member for the empty body rather
        // than a temporary. The explicit size allows zero bytes in the body and sends a length of
        // 0 when there is none.
        const std::string& b = r.body ? *r.body : empty_;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
      }
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  }

  // Takes the handle released last, or makes a new one outside the lock when none is idle.
  CURL* acquire() {
    {
      std::lock_guard lock(pool_mu_);
      if (!idle_.empty()) {
        CURL* e = idle_.back();
        idle_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* e) {
    // Drops the pointers to the finished Transfer and its buffers before another thread can take
    // the handle.
    curl_easy_reset(e);
    std::lock_guard lock(pool_mu_);
    // At most 64 handles stay idle; after a larger burst the surplus is closed.
    if (idle_.size() < 64) {
      idle_.push_back(e);
      return;
    }
    curl_easy_cleanup(e);
  }

  Share share_;
  std::optional<std::string> ca_file_;
  const std::string empty_;
  std::mutex pool_mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    HttpClientOptions options) {
  global_init();
  // Libcurl reads a connect time-out of 0 as its own default, not as "no wait", so it is refused
  // here.
  if (options.connect_timeout.count() <= 0)
    return std::unexpected("the connect time-out must be positive");
  return std::shared_ptr<HttpClient>(std::make_shared<CurlClient>(std::move(options)));
}

// Adds two limits to a request: head is the longest wait for the final head, gap the longest
// silence after it. The first clock starts in this call, so make it just before send().
void limit_progress(HttpRequest& request, std::chrono::milliseconds head,
                    std::chrono::milliseconds gap) {
  using Clock = std::chrono::steady_clock;
  // Every callback runs on the sending thread.
  struct Progress {
    Clock::time_point sent = Clock::now();
    Clock::time_point last_data{};
    bool head = false;
  };
  // Shared by the three lambdas, so the times live as long as the request does, wherever it is
  // moved.
  auto p = std::make_shared<Progress>();
  auto on_head = std::move(request.on_head);
  request.on_head = [p, on_head](std::uint16_t status, const HttpHeaders& headers) {
    p->head = true;
    // The gap is counted from the head, so a body that never starts is caught too.
    p->last_data = Clock::now();
    return on_head ? on_head(status, headers) : true;
  };
  auto on_data = std::move(request.on_data);
  request.on_data = [p, on_data](std::string_view chunk) {
    p->last_data = Clock::now();
    return on_data(chunk);
  };
  const auto shortest = std::min(head, gap);
  // Looks about twenty times within the shorter limit: 10 s and 2 s give 100 ms, while 40 ms would
  // give 2 and is raised to 5.
  request.watch_every =
      std::clamp(shortest / 20, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
  request.watch_after_head = true;
  request.watch = [p, head, gap]() -> std::optional<std::string> {
    const auto now = Clock::now();
    if (!p->head) {
      if (now - p->sent > head) return std::string("no response");
    } else if (now - p->last_data > gap) {
      return std::string("download stalled");
    }
    return std::nullopt;
  };
}

// Gives the host in lower case without port, or an empty string if the text does not parse.
// Schemes libcurl cannot transfer are accepted.
std::string url_host(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  const std::string s(url);
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    out = lower(host);
    // An IPv6 host comes with brackets: "[::1]" becomes "::1".
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']')
      out = out.substr(1, out.size() - 2);
  }
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

std::expected<std::string, std::string> normalize_url(std::string_view text) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::unexpected("out of memory");
  const std::string s(text);
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::unexpected(std::string("relative URL without a base or malformed URL: ") +
                           curl_url_strerror(rc));
  }
  // Written out as browsers do: the host in lower case, no default port.
  char* part = nullptr;
  if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    std::string host = lower(part);
    curl_url_set(u, CURLUPART_HOST, host.c_str(), 0);
  }
  curl_free(part);
  part = nullptr;
  char* scheme = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  // Flags of 0 report only a port written in the URL, so one without a port skips this step.
  if (curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK && part && scheme) {
    const std::string sch = lower(scheme), port = part;
    if ((sch == "https" && port == "443") || (sch == "http" && port == "80"))
      curl_url_set(u, CURLUPART_PORT, nullptr, 0);
  }
  curl_free(part);
  curl_free(scheme);
  char* out = nullptr;
  rc = curl_url_get(u, CURLUPART_URL, &out, 0);
  std::string result;
  if (rc == CURLUE_OK && out) result = out;
  curl_free(out);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return result;
}

}  // namespace ql
