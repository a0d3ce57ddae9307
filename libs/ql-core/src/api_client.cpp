/*
 * Text helpers that normalise a version, a base address and the User-Agent.
 */
#include "ql/api_client.h"

namespace ql {

std::string short_version(const std::string& version) {
  // Cuts at the first '-' or '+': "1.4.0-beta+7" gives "1.4.0".
  auto cut = version.find_first_of("-+");
  return cut == std::string::npos ? version : version.substr(0, cut);
}

std::string trim_api_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string user_agent_for(const std::string& short_version) {
  return "Quillon/" + short_version + " (win)";
}

}  // namespace ql
