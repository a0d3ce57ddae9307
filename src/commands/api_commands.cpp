/*
 * Backs the commands that send signed web API requests, upload one file, read and change the
 * stored session token, and run the WeChat QR sign-in. Each handler reads its arguments or
 * headers, calls into ql with the shared AppState, and returns either the error it got or a reply.
 * Requests and uploads ask the session store for the token at call time, so nothing here caches
 * it.
 */
#include "commands/api_commands.h"

#include <cctype>
#include <cstdlib>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/client_settings.h"
#include "ql/request.h"
#include "ql/session.h"
#include "ql/upload.h"
#include "ql/url_text.h"
#include "ql/wechat.h"
#include "wechat/wechat_window.h"

namespace app {

namespace {

// None both when there is no store and when the store holds no token; callers pass that on instead
// of failing.
std::optional<std::string> token_of(const AppState& core) {
  return core.session ? core.session->session_token() : std::nullopt;
}

}  // namespace

Reply api_request(CommandContext& ctx) {
  APP_ARG(method, ctx.args.text("method"));
  APP_ARG(path, ctx.args.text("path"));
  APP_ARG(query, ctx.args.text_object("query"));
  APP_ARG(body, ctx.args.opt_any("body"));
  APP_ARG(sign, ctx.args.opt_object("sign"));
  const auto token = token_of(*ctx.core);
  auto res = ql::signed_request(ctx.core->api, method, path, query, body, sign, token);
  if (!res) return res.error();
  return Reply::json_text(ql::api_response_json(*res));
}

// A raw-body header: used only when every byte is a tab or printable ASCII, then decoded.
std::string upload_header(const CommandCall& call, std::string_view name) {
  // Only the incoming key is lower-cased, so `name` must be given in lower case. The first match
  // decides: later duplicates are not looked at, and a refused value gives the same empty string
  // as a missing header.
  for (const auto& [k, v] : call.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == name[i];
    if (!same) continue;
    for (unsigned char c : v)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
    // The byte test came first, so other text has to arrive escaped: "%E4%BD%A0" passes as ASCII
    // and becomes three UTF-8 bytes here.
    return ql::percent_decode(v);
  }
  return {};
}

// All or nothing: {"a":"1","b":"2"} gives two fields, while {"a":"1","b":2} gives none, not just
// the first. Text that is not a JSON object also gives none, without throwing.
ql::TextFields upload_fields(const std::string& text) {
  ql::TextFields out;
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return {};
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

bool plain_field_name(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

Reply api_upload(CommandContext& ctx) {
  if (!ctx.call.raw) return ql::AppError::other("expected file bytes");
  const std::string path = upload_header(ctx.call, "x-path");
  const std::string field_in = upload_header(ctx.call, "x-file-field");
  const std::string name = upload_header(ctx.call, "x-file-name");
  const std::string mime_in = upload_header(ctx.call, "x-mime");
  auto fields = upload_fields(upload_header(ctx.call, "x-fields"));

  ql::UploadPart part;
  // A name with other characters, such as "file[0]", or no name at all falls back to "file".
  part.field = plain_field_name(field_in) ? field_in : "file";
  part.name = name;
  part.mime = mime_in.empty() ? "application/octet-stream" : mime_in;
  // The call is not read again once the body has run; taking its bytes keeps a large file
  // in memory once instead of twice.
  part.data = std::move(const_cast<CommandCall&>(ctx.call).bytes);

  // Filled by a move, since an initializer list would copy the part and its bytes.
  std::vector<ql::UploadPart> parts;
  parts.push_back(std::move(part));
  auto res = ql::upload_with_watchdog(ctx.core->api, path, std::move(fields), std::move(parts),
                                      token_of(*ctx.core));
  if (!res) return res.error();
  return Reply::json_text(ql::api_response_json(*res));
}

Reply session_get(CommandContext& ctx) {
  auto& s = ctx.core->session;
  // A missing store reads as logged out, not as an error. The migrated flag is asked for only with
  // a token present, so it is never true while loggedIn is false.
  const bool logged_in = s && s->session_token().has_value();
  const bool migrated = logged_in && s->take_migrated();
  ql::Record r = ql::Record::object();
  r["loggedIn"] = logged_in;
  r["migrated"] = migrated;
  return Reply::record(r);
}

Reply session_set(CommandContext& ctx) {
  APP_ARG(token, ctx.args.text("token"));
  if (!ctx.core->session) return ql::AppError::other("no session store");
  if (auto r = ctx.core->session->set_session_token(std::move(token)); !r) return r.error();
  return Reply::null();
}

Reply session_clear(CommandContext& ctx) {
  if (!ctx.core->session) return ql::AppError::other("no session store");
  if (auto r = ctx.core->session->clear_session_token(); !r) return r.error();
  return Reply::null();
}

Reply wechat_qr_start(CommandContext& ctx) {
  auto r = ql::wechat_qr_start(ctx.core->api);
  if (!r) return r.error();
  return Reply::json_text(ql::qr_start_json(*r));
}

// Keeps nothing between polls: the caller sends the uuid and the last value each time.
Reply wechat_qr_poll(CommandContext& ctx) {
  APP_ARG(uuid, ctx.args.text("uuid"));
  APP_ARG(last, ctx.args.opt_u16("last"));
  auto r = ql::wechat_qr_poll(ctx.core->api, uuid, last);
  if (!r) return r.error();
  return Reply::json_text(ql::qr_poll_json(*r));
}

void apply_api_test_overrides() {
#if defined(LUMETTO_TEST_HOOKS)
  // Test builds only: WeChat's fixed origins point at the fake platform.
  if (const char* origin = std::getenv("QL_TEST_WECHAT_ORIGIN"); origin && *origin)
    ql::set_wechat_endpoints({origin, origin});
#endif
}

}  // namespace app
