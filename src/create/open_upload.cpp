/*
 * Turns an uploaded skin back into the current draft. The draft_open_upload command reads its
 * arguments and downloads the package without holding the draft lock, then hands the bytes to a
 * studio job. That job reads them through a scratch folder, and only after a successful read does
 * it take the lock and swap in a complete new draft. The content hash is stored with the new
 * session number, which later lets an upload leave out unchanged content.
 */
#include "create/open_upload.h"

#include <unistd.h>

#include <mutex>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/client_settings.h"
#include "ql/fs.h"
#include "ql/http_client.h"
#include "ql/runtime.h"
#include "ql/sign.h"
#include "skin/content_hash.h"
#include "skin/package.h"

namespace app {

namespace {

ql::AppError too_large() { return ql::AppError::invalid("file too large"); }

}  // namespace

std::expected<std::vector<std::uint8_t>, ql::AppError> download_package(AppState& core,
                                                                        const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(ql::AppError::other("bad url " + url));
  if (!core.api.client) return std::unexpected(ql::AppError::network("no HTTP client"));
  ql::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = ql::client_settings().package_download_timeout;
  req.max_body = kMaxOpenedPackageBytes;
  bool declared_too_large = false;
  // A body declared over the limit is refused from its headers: 41943041 stops here, 41943040 goes
  // on. A length with text after its digits is ignored, which leaves the refusal to max_body.
  // Statuses other than 200 pass, so that the check after the transfer can report them.
  req.on_head = [&declared_too_large](std::uint16_t status, const ql::HttpHeaders& headers) {
    if (status != 200) return true;
    if (auto len = headers.first("content-length")) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(len->c_str(), &end, 10);
      if (end && *end == '\0' && !len->empty() && n > kMaxOpenedPackageBytes) {
        declared_too_large = true;
        return false;  // the body is never read
      }
    }
    return true;
  };
  auto res = core.api.client->send(std::move(req));
  // Asked before the result, so that a transfer stopped by on_head is reported as too large
  // whatever send answers for it.
  if (declared_too_large) return std::unexpected(too_large());
  if (!res) {
    if (res.error().kind == ql::HttpError::Kind::TooLarge) return std::unexpected(too_large());
    return std::unexpected(ql::network_error(res.error()));
  }
  if (res->status != 200) return std::unexpected(ql::AppError::api(res->status, ""));
  return std::vector<std::uint8_t>(res->body.begin(), res->body.end());
}

namespace {
constexpr std::string_view kScratchPrefix = "edit-";
}  // namespace

// Gives a path such as tmp/edit-4242-1 and creates nothing; the process id separates running
// programs, the atomic counter separates calls within one.
std::filesystem::path reopen_scratch_folder(const std::filesystem::path& data_dir) {
  static std::atomic<std::uint64_t> counter{0};
  return data_dir / "tmp" /
         (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-" +
          std::to_string(++counter));
}

void remove_stale_reopen_folders(const std::filesystem::path& data_dir) {
  ql::remove_stale_scratch_folders(data_dir / "tmp", kScratchPrefix);
}

std::expected<DraftView, ql::AppError> open_uploaded_skin(AppState& core,
                                                          const std::filesystem::path& folder,
                                                          std::span<const std::uint8_t> bytes,
                                                          const OpenUploadArgs& args) {
  auto read = skin::read_skin_set(bytes, folder);
  std::error_code ec;
  // Removed before the result is looked at, so a failed read leaves no folder either; ec keeps a
  // failed removal from throwing.
  std::filesystem::remove_all(folder, ec);
  if (!read) return std::unexpected(ql::skin_error_to_app_error(read.error()));

  std::lock_guard lock(core.draft_mu);
  Draft d;
  d.skin = std::move(*read);
  d.skin.name = args.name;
  d.skin.description = args.description;
  d.skin.tags = args.tag_ids;
  d.id = args.id;
  d.saved = 0;
  // The fresh session number keeps an upload still running for the previous draft from marking
  // this one as saved.
  d.session = draft_session_counter().fetch_add(1);
  const auto hash = skin::skin_content_hash(d.skin);
  core.draft = std::move(d);
  {
    std::lock_guard synced(core.synced_mu);
    core.synced = SyncedHash{core.draft.session, hash};
  }
  return draft_view_of(core.draft);
}

Reply draft_open_upload(CommandContext& ctx) {
  OpenUploadArgs a;
  APP_ARG(id, ctx.args.text("id"));
  APP_ARG(url, ctx.args.text("url"));
  APP_ARG(name, ctx.args.text("name"));
  APP_ARG(description, ctx.args.text("description"));
  APP_ARG(tags, ctx.args.opt_text_list("tagIds"));
  a.id = std::move(id);
  a.url = std::move(url);
  a.name = std::move(name);
  a.description = std::move(description);
  a.tag_ids = tags ? std::move(*tags) : std::vector<std::string>{};
  auto bytes = download_package(*ctx.core, a.url);
  if (!bytes) return bytes.error();
  const auto folder = reopen_scratch_folder(ctx.core->data_dir);
  auto core = ctx.core;
  auto view = ql::wait_studio([&] { return open_uploaded_skin(*core, folder, *bytes, a); });
  if (!view) return view.error();
  return Reply::json_text(draft_view_json(*view));
}

}  // namespace app
