/*
 * Downloads a cursor pack into memory, derives its password from the file name in the reply, and
 * hands both to apply_cursor_pack to unpack and register. cursor_apply drives the steps in order
 * under cursor_lock, sending a progress event at each stage, and saves the applied record only
 * after the install has succeeded. Failures before the registry is opened for writing leave the
 * user's cursors alone; later ones make it restore the defaults and clear the record. The small
 * parsers for headers, names and error bodies return none or empty values on bad input instead of
 * throwing.
 */
#include "commands/cursor_apply.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/app_state.h"
#include "app/events.h"
#include "app/router.h"
#include "app/state_file.h"
#include "commands/cursor_pack.h"
#include "platform/shell.h"
#include "ql/client_settings.h"
#include "ql/json.h"
#include "ql/request.h"
#include "ql/runtime.h"
#include "ql/session.h"
#include "ql/sign.h"
#include "ql/url_text.h"

namespace app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Most bytes of an error reply read for its message.
constexpr std::size_t kErrorBodyCap = 1u << 20;
// The first capacity of the pack buffer never passes this, whatever the reply declares.
constexpr std::uint64_t kFirstCapacityCap = 64ull << 20;

bool header_text_ok(std::string_view v, bool tab_allowed) {
  return std::all_of(v.begin(), v.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c <= 0x7E) || (tab_allowed && c == '\t');
  });
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> content_length(const ql::HttpHeaders& headers) {
  // A chunked body declares no exact length, whatever else the head says.
  if (headers.first("transfer-encoding")) return std::nullopt;
  auto v = headers.first("content-length");
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits; a twentieth could
  // overflow the sum below. Signs, spaces and lists such as "5, 5" fail the digit test and count
  // as undeclared.
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// What a 200 reply delivered. A total of 0 means that no usable length was declared, and file_name
// and version are empty when their headers are missing or malformed.
struct Download {
  std::vector<std::uint8_t> body;
  std::optional<std::string> file_name;
  std::optional<std::uint32_t> version;
  std::uint64_t total = 0;
};

// The shift divides by 1048576 and rounds down, so a cap of 209715200 bytes reads as 200 MB.
std::string too_large_text(std::uint64_t cap) {
  return "资源包太大（超过 " + std::to_string(cap >> 20) + " MB）";
}

// Steps up to the end of the body: nothing on the system has changed when this fails.
std::expected<Download, ql::AppError> download_pack(AppState& core, const std::string& id,
                                                    const std::string& token,
                                                    DownloadProgress& progress) {
  const ql::ClientSettings settings = ql::client_settings();
  auto req = ql::attach_signed_headers(core.api, "GET", "/cursors/enableDownloadCursor", token);
  if (!req) return std::unexpected(req.error());
  // Only the bare path goes into the signing call; the query is added afterwards. The id is
  // encoded so that an '&' or '=' in it cannot start another parameter. A request that already
  // carries an error keeps its URL.
  if (!req->error) req->url += "?platform=win&cursorId=" + ql::form_urlencode(id);
  req->timeout = settings.pack_total;
  // Never below the error-body cap plus one byte, so a small pack limit does not also shorten the
  // error replies read for their message.
  req->max_body =
      static_cast<std::size_t>(std::max<std::uint64_t>(settings.max_pack_bytes, kErrorBodyCap + 1));

  // Notes why a callback refused data, because the result of send alone does not tell an oversized
  // pack from an unreadable error body. The callbacks hold references to this, to `dl` and to
  // `progress`, so they must not run after this function returns.
  struct Watch {
    bool head = false;
    std::uint16_t status = 0;
    bool too_large = false;
    bool error_body_failed = false;
    std::string error_body;
  } w;
  Download dl;

  req->on_head = [&](std::uint16_t status, const ql::HttpHeaders& headers) {
    w.head = true;
    w.status = status;
    ql::parse_http_date(headers);
    if (status != 200) return true;  // its body is read for the message
    dl.file_name = pack_file_name(headers.first("content-disposition"));
    dl.version = pack_version(headers.first("x-cursor-version"));
    dl.total = content_length(headers).value_or(0);
    // A declared length over the limit is refused here, before any of the body is stored.
    if (dl.total > settings.max_pack_bytes) {
      w.too_large = true;
      return false;
    }
    progress.report(0, dl.total);
    // Growth past the cap is left to the vector: a declared 10 MB is reserved in full, a declared
    // 200 MB only up to 64 MB, and an undeclared length reserves nothing.
    dl.body.reserve(static_cast<std::size_t>(std::min(dl.total, kFirstCapacityCap)));
    return true;
  };
  req->on_data = [&](std::string_view chunk) {
    if (w.status != 200) {
      if (w.error_body.size() + chunk.size() > kErrorBodyCap) {
        w.error_body_failed = true;
        return false;
      }
      w.error_body.append(chunk);
      return true;
    }
    // Checked against the bytes received, since the length may be undeclared or lower than what
    // arrives.
    if (dl.body.size() + chunk.size() > settings.max_pack_bytes) {
      w.too_large = true;
      return false;
    }
    dl.body.insert(dl.body.end(), chunk.begin(), chunk.end());
    progress.report(dl.body.size(), dl.total);
    return true;
  };

  ql::limit_progress(*req, settings.pack_head_deadline, settings.pack_chunk_gap);
  auto res = core.api.client->send(std::move(*req));
  // The order of these tests matters. A status other than 200 is reported as the server's answer
  // even if its body was cut short, and our own size refusal comes before the general network
  // error, which a stopped transfer could otherwise be taken for.
  if (w.head && w.status != 200) {
    // A body that cannot be read counts as empty.
    const bool read = res.has_value() && !w.error_body_failed;
    return std::unexpected(download_status_error(w.status, read ? w.error_body : ""));
  }
  if (w.too_large || (!res && res.error().kind == ql::HttpError::Kind::TooLarge))
    return std::unexpected(ql::AppError::cursor(too_large_text(settings.max_pack_bytes)));
  if (!res) return std::unexpected(ql::network_error(res.error()));
  return dl;
}

// registry_touched tells cursor_apply whether the defaults must be put back; it stays false for
// failures found before the job starts.
struct InstallFailure {
  ql::AppError error;
  bool registry_touched = false;
};

std::expected<void, InstallFailure> install_pack(AppState& core, const CursorPlatform& p,
                                                 const std::string& id, const Download& dl) {
  const ql::AppError no_name = ql::AppError::cursor("下载的资源包缺少文件名");
  if (!dl.file_name) return std::unexpected(InstallFailure{no_name});
  auto input = pack_password_input(*dl.file_name);
  if (!input) return std::unexpected(InstallFailure{no_name});
  auto password = derive_pack_password(*input);
  if (!password) return std::unexpected(InstallFailure{ql::AppError::cursor("资源包文件名不合法")});

  const fs::path cursors = core.data_dir / "cursors";
  // The time makes each install use a new folder, so the files of the current scheme stay in place
  // while the new pack unpacks. Id "ab/c-1" at time 1700000000000 gives "abc-1-1700000000000".
  const fs::path folder = cursors / (install_folder_id(id) + "-" + std::to_string(ql::now_ms()));
  bool touched = false;
  const std::span<const std::uint8_t> pack(dl.body);
  // The lambda borrows locals by reference, which holds only because this call waits for the job
  // to end.
  auto r = ql::wait_blocking([&] {
    return apply_cursor_pack(p, pack, *password, folder, cursors, PackLimits{}, &touched);
  });
  // The job has ended (its future is ready), so `touched` is settled.
  if (!r) return std::unexpected(InstallFailure{r.error(), touched});
  return {};
}

}  // namespace

std::optional<std::string> pack_file_name(const std::optional<std::string>& disposition) {
  if (!disposition || !header_text_ok(*disposition, true)) return std::nullopt;
  constexpr std::string_view kKey = "filename=";
  const std::string_view v(*disposition);
  const auto at = v.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = v.substr(at + kKey.size());
  if (auto next = rest.find(kKey); next != std::string_view::npos) rest = rest.substr(0, next);
  // Trimming comes before decoding, so an escaped space or quote at either end stays part of the
  // name: "a%20b.x.zip" in quotes gives a b.x.zip.
  rest = trim_space(rest);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return ql::percent_decode(rest);
}

std::optional<std::uint32_t> pack_version(const std::optional<std::string>& value) {
  if (!value || !header_text_ok(*value, false)) return std::nullopt;
  std::string_view v(*value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum far from overflow: 4294967295 is accepted,
    // 4294967296 is not. "+7" gives 7 and a lone "+" gives none.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::optional<std::string> pack_password_input(const std::string& file_name) {
  const auto last = file_name.rfind('.');
  // With the only dot at index 0, last - 1 would wrap round to npos and the second search would
  // find the same dot again. For "skin.abc12.zip" the dots are at 4 and 10, which gives
  // "abc12.zip"; "abc12.zip" itself has one dot and gives none.
  if (last == std::string::npos || last == 0) return std::nullopt;
  const auto prev = file_name.rfind('.', last - 1);
  if (prev == std::string::npos) return std::nullopt;
  return file_name.substr(prev + 1, last - prev - 1) + "." + file_name.substr(last + 1);
}

std::string install_folder_id(const std::string& id) {
  std::string out;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '_')
      out += c;
  }
  return out;
}

ql::AppError download_status_error(std::uint16_t status, std::string_view body) {
  const nlohmann::json v = ql::parse_reply_body(body);
  std::string message;
  std::optional<std::string> code;
  if (v.is_object()) {
    auto m = v.find("msg");
    // "message" is a fallback for a missing "msg", not for one of the wrong type:
    // {"msg":5,"message":"x"} leaves the message empty.
    if (m == v.end()) m = v.find("message");
    if (m != v.end() && m->is_string()) message = m->get<std::string>();
    auto c = v.find("code");
    if (c != v.end() && c->is_string()) code = c->get<std::string>();
  }
  return ql::AppError::api(status, std::move(message), std::move(code));
}

DownloadProgress::DownloadProgress(Shell& shell) : shell_(shell), start_(Clock::now()) {}

void DownloadProgress::report(std::uint64_t received, std::uint64_t total) {
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  if (received == 0) {
    // A count of zero opens the download stage and skips the rate limit. After that a pair is
    // dropped within 99 ms of the last one sent: with one sent at 0 ms, a pair at 60 ms is dropped
    // and one at 100 ms goes out. Dropped pairs leave last_ unchanged.
    emit_cursor_progress(shell_, "download");
  } else if ((total == 0 || received < total) && std::max<std::int64_t>(elapsed - last_, 0) <= 99) {
    return;
  }
  last_ = elapsed;
  emit_progress_pair(shell_, "cursor:download", received, total);
}

void emit_cursor_progress(Shell& shell, std::string_view stage) {
  shell.emit_all("cursor:progress", ql::json_quote(stage));
}

Reply cursor_apply(CommandContext& ctx) {
  APP_ARG(id, ctx.args.text("id"));
  APP_ARG(name, ctx.args.text("name"));
  APP_ARG(cover, ctx.args.opt_text("cover"));
  AppState& core = *ctx.core;
  // Held through download and install, so a restore or size change waits until this has finished
  // and cannot mix its registry writes with ours.
  std::lock_guard lock(core.cursor_lock);

  const auto token = core.session ? core.session->session_token() : std::nullopt;
  // Without a token the command ends as a 401 before any event or request is sent.
  if (!token) return ql::AppError::api(401, "");
  emit_cursor_progress(ctx.shell, "prepare");
  DownloadProgress progress(ctx.shell);

  auto dl = download_pack(core, id, *token, progress);
  if (!dl) return dl.error();
  emit_cursor_progress(ctx.shell, "install");

  const auto p = CursorPlatform::process();
  if (auto installed = install_pack(core, p, id, *dl); !installed) {
    // Put the defaults back only when the registry may hold part of the new scheme; before
    // that the user's own cursors and record are still in place.
    if (installed.error().registry_touched) {
      (void)ql::wait_blocking([p] { return restore_default_cursors(p); });
      // Neither the old skin nor the new one is in force now, so the record is cleared.
      save_state(core, std::nullopt);
    }
    return installed.error().error;
  }
  save_state(core, Applied{id, name, cover, ql::now_ms(), dl->version});
  emit_cursor_progress(ctx.shell, "done");
  return Reply::json_text(read_cursor_status(p, core));
}

}  // namespace app
