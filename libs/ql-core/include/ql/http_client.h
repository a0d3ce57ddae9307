// The shared HTTP client: one libcurl connection pool for the whole process.
//
// Settings: the user agent and connect time-out given at creation; Accept "*/*" unless the
// request sets its own; at most 10 redirects; proxies from the environment (libcurl reads
// http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY itself); HTTP/1.1 only; no decompression;
// no cookies; connections shared by every request and dropped after 90 s idle; TLS with
// certificate and host-name checks, always.
//
// A request that may create or change something (any method but GET and HEAD) goes out once:
// it gets a connection of its own, because libcurl silently sends a request again on a new
// connection when a reused one closes before any answer, and the platform may already have
// acted on the first copy. Its lost answer is a transport failure, never a second try.
//
// CA file: the system bundle, or the file named by CURL_CA_BUNDLE, else SSL_CERT_FILE, when
// one of them is set. Tests point these at their private CA; verification is never turned off.
// A host CA (QL_API_CA for the platform's host) is the only trust for requests to that one host
// and plays no part in requests to any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql {

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15000};
  // A PEM file of certificate authorities trusted for requests to host_ca_host alone (host
  // compared without case, any port). Empty: none.
  std::string host_ca_host = {};
  std::string host_ca_file = {};
};

// The host of an absolute URL, lower-cased, without brackets for IPv6 ("" when there is none).
std::string url_host(std::string_view url);

// Header lines in the order received; names are lower-cased by the client.
struct HttpHeaders {
  std::vector<std::pair<std::string, std::string>> items;
  // The first value of a header, name compared without case.
  std::optional<std::string> first(std::string_view name) const;
};

// A request body produced piece by piece. `read` fills at most `max` bytes and answers how
// many it wrote (0 at the end); `rewind` starts it over (a redirect that resends the body).
struct BodySource {
  std::uint64_t size = 0;
  std::function<std::size_t(char* buf, std::size_t max)> read;
  std::function<bool()> rewind;
};

// Most bytes an answer body may have unless the request says otherwise.
inline constexpr std::size_t kDefaultMaxBody = 32u << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set when the request could not be built (a bad URL, a bad header value): sending it fails
  // with this text and nothing goes out.
  std::optional<std::string> error;

  // Whole exchange (connect, send, head and body); zero means none.
  std::chrono::milliseconds timeout{0};

  // Body: bytes, or a streamed source; neither means no body.
  std::optional<std::string> body;
  std::shared_ptr<BodySource> source;

  // Only https: addresses, redirects included.
  bool https_only = false;

  // Most bytes of answer body accepted (also when streamed).
  std::size_t max_body = kDefaultMaxBody;
  // Streaming: called for every piece of the answer body instead of collecting it; answering
  // false abandons the exchange.
  std::function<bool(std::string_view chunk)> on_data;
  // Called once when the final answer head is complete; false abandons the exchange.
  std::function<bool(std::uint16_t status, const HttpHeaders& headers)> on_head;
  // Polled about every `watch_every` until the answer head arrives; a text abandons the
  // exchange (its connection is dropped) and becomes the failure.
  std::function<std::optional<std::string>()> watch;
  std::chrono::milliseconds watch_every{10};
  // Keeps polling `watch` after the answer head too, until the whole body has been read
  // (a download that must notice a body that stops arriving).
  bool watch_after_head = false;

  void add_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::string body;  // empty when streamed through on_data
};

struct HttpError {
  enum class Kind {
    InvalidRequest,  // the request was in an error state; nothing was sent
    Timeout,         // the request's time-out elapsed
    TooLarge,        // the answer body passed the cap
    Aborted,         // a callback or the watch abandoned the exchange
    Transport,       // connection, TLS, protocol
  };
  Kind kind = Kind::Transport;
  std::string message;         // display text
  bool head_received = false;  // the final answer head had arrived when it failed

  bool is_timeout() const { return kind == Kind::Timeout; }
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientOptions options);
  virtual ~HttpClient() = default;
  const HttpClientOptions& options() const { return options_; }

  // Sends the request and waits for the whole exchange. May be called from many threads.
  virtual std::expected<HttpResponse, HttpError> send(HttpRequest request) = 0;

 protected:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// Time limits on an exchange's progress: the answer head within `head` of this call ("no
// response"), then never more than `gap` between two pieces of its body ("download stalled").
// Wraps the request's on_head and on_data (which must be set: the body is streamed), so set
// those first; call it just before sending.
void limit_progress(HttpRequest& request, std::chrono::milliseconds head,
                    std::chrono::milliseconds gap);

// Checks a URL text and answers its normalised form, or the parser's error text.
std::expected<std::string, std::string> normalize_url(std::string_view text);

// The standard reason phrase of an HTTP status ("Not Found"); empty when it has none.
std::string_view http_reason_phrase(std::uint16_t status);

// A header value the client can send: no byte below 0x20 except tab, and no 0x7F.
bool valid_header_value(std::string_view value);

}  // namespace ql
