/*
 * Holds the process-wide client settings and WeChat endpoints behind one mutex. Getters return
 * copies, so a later set does not alter what a caller already took.
 */
#include "ql/client_settings.h"

#include <mutex>

namespace ql {

namespace {
std::mutex settings_mu;
// Call with settings_mu held: the reference reaches the shared object itself.
ClientSettings& settings_slot() {
  static ClientSettings t;
  return t;
}
WeChatEndpoints& endpoints_slot() {
  static WeChatEndpoints e;
  return e;
}
}  // namespace

ClientSettings client_settings() {
  std::lock_guard lock(settings_mu);
  return settings_slot();
}

WeChatEndpoints wechat_endpoints() {
  std::lock_guard lock(settings_mu);
  return endpoints_slot();
}

void set_client_settings(const ClientSettings& settings) {
  std::lock_guard lock(settings_mu);
  settings_slot() = settings;
}

void set_wechat_endpoints(const WeChatEndpoints& endpoints) {
  std::lock_guard lock(settings_mu);
  endpoints_slot() = endpoints;
}

}  // namespace ql
