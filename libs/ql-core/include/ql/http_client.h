// The shared HTTP client: one libcurl connection pool for the whole process.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace ql {

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15000};
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientOptions options);
  virtual ~HttpClient() = default;
  const HttpClientOptions& options() const { return options_; }

 protected:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

}  // namespace ql
