#include <sys/utsname.h>

#include "app/app_state.h"
#include "app/router.h"
#include "app/setup.h"

namespace app {

namespace {

std::string running_os_version() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return os_version_from_release(u.release);
}

Reply app_info(CommandContext& ctx) {
  ql::Record r = ql::Record::object();
  r["version"] = ctx.core->version;
  r["os"] = "win";  // this build stands in for the Windows product
  r["osVersion"] = running_os_version();
  r["arch"] = "x86_64";
  r["selftest"] = ctx.core->selftest;
  r["selftestMode"] =
      ctx.core->selftest_mode ? ql::Record(*ctx.core->selftest_mode) : ql::Record(nullptr);
  return Reply::record(r);
}

}  // namespace

void register_app_commands(Router& router) { router.add("app_info", Mode::Sync, app_info); }

}  // namespace app
