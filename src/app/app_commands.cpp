/*
 * Answers two commands: one reports version, system and self-test facts as a record, the other
 * checks a set of edit menu texts and passes them to the shell.
 */
#include "app/app_state.h"
#include "app/router.h"
#include "app/setup.h"
#include "platform/shell.h"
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
  // The key is present with self-test off too, holding null.
  r["selftestMode"] =
      ctx.core->selftest_mode ? ql::Record(*ctx.core->selftest_mode) : ql::Record(nullptr);
  return Reply::record(r);
}

namespace {

std::expected<EditMenuLabels, std::string> parse_edit_labels(const nlohmann::json& v) {
  EditMenuLabels l;
  // All five reads run before the loop starts; the loop then reports the first failure in this
  // order, so with cut and paste both missing the error names cut.
  for (auto err : {read_text_member(v, "cut", l.cut), read_text_member(v, "copy", l.copy),
                   read_text_member(v, "paste", l.paste), read_text_member(v, "delete", l.remove),
                   read_text_member(v, "selectAll", l.select_all)})
    if (err) return std::unexpected(*err);
  return l;
}

}  // namespace

Reply app_set_edit_labels(CommandContext& ctx) {
  APP_ARG(labels, ctx.args.record<EditMenuLabels>("labels", parse_edit_labels));
  ctx.shell.set_edit_menu_labels(labels);
  return Reply::null();
}

}  // namespace app
