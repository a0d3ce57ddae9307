// The base of all traffic to the web platform: one address, one version, one HTTP client.
#pragma once

#include <memory>
#include <string>

namespace ql {

class HttpClient;

struct ApiClient {
  std::string base;     // the API base URL without trailing '/'
  std::string version;  // the short version text (up to the first '-' or '+')
  std::shared_ptr<HttpClient> client;
};

// "2.0.0-alpha.22" gives "2.0.0"; a text without '-' or '+' is kept whole.
std::string short_version(const std::string& version);
// Removes every '/' at the end.
std::string trim_api_base(std::string base);
// "Quillon/{short version} (win)".
std::string user_agent_for(const std::string& short_version);

}  // namespace ql
