#include "app/app_state.h"
#include "app/router.h"
#include "app/setup.h"
#include "platform/system_info.h"

namespace app {

Reply app_info(CommandContext& ctx) {
  ql::Record r = ql::Record::object();
  r["version"] = ctx.core->version;
  r["os"] = "win";  // this build stands in for the Windows product
  r["osVersion"] = platform::os_version();
  r["arch"] = "x86_64";
  r["system"] = platform::system_name();
  r["selftest"] = ctx.core->selftest;
  r["selftestMode"] =
      ctx.core->selftest_mode ? ql::Record(*ctx.core->selftest_mode) : ql::Record(nullptr);
  return Reply::record(r);
}

}  // namespace app
