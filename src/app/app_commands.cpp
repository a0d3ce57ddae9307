#include <sys/utsname.h>

#include "app/app_state.h"
#include "app/router.h"
#include "app/setup.h"

namespace app {

std::string os_version_from_release(const std::string& release) {
  // The first three numbers of the release, joined by '.'.
  std::string out;
  int numbers = 0;
  std::size_t i = 0;
  while (i < release.size() && numbers < 3) {
    if (!std::isdigit(static_cast<unsigned char>(release[i]))) break;
    std::size_t j = i;
    while (j < release.size() && std::isdigit(static_cast<unsigned char>(release[j]))) ++j;
    if (numbers) out += '.';
    out += release.substr(i, j - i);
    ++numbers;
    if (j >= release.size() || release[j] != '.') break;
    i = j + 1;
  }
  if (numbers == 0) return {};
  while (numbers < 3) {
    out += ".0";
    ++numbers;
  }
  return out;
}

namespace {

std::string running_os_version() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return os_version_from_release(u.release);
}

}  // namespace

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

}  // namespace app
