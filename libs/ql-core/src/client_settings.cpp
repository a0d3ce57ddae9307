#include "ql/client_settings.h"

#include <mutex>

namespace ql {

namespace {
std::mutex settings_mu;
ClientTimings& timings_slot() {
  static ClientTimings t;
  return t;
}
WeChatEndpoints& endpoints_slot() {
  static WeChatEndpoints e;
  return e;
}
}  // namespace

ClientTimings client_timings() {
  std::lock_guard lock(settings_mu);
  return timings_slot();
}

WeChatEndpoints wechat_endpoints() {
  std::lock_guard lock(settings_mu);
  return endpoints_slot();
}

void set_client_timings(const ClientTimings& timings) {
  std::lock_guard lock(settings_mu);
  timings_slot() = timings;
}

void set_wechat_endpoints(const WeChatEndpoints& endpoints) {
  std::lock_guard lock(settings_mu);
  endpoints_slot() = endpoints;
}

}  // namespace ql
