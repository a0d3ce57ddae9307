/*
 * Downloads cursor thumbnails and turns them into try-on frames or a three-colour palette.
 * tryon_load starts one task for each item; a task looks in the shared cache, and on a miss
 * fetches, renders and stores the result. tryon_palette fetches a single small thumbnail and does
 * not use that cache. Both download through fetch_bytes, which applies the client settings for
 * timeout and body size.
 */
#include "commands/tryon_commands.h"

#include <algorithm>
#include <future>
#include <memory>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/client_settings.h"
#include "ql/http_client.h"
#include "ql/runtime.h"
#include "ql/sign.h"
#include "ql/url_text.h"

namespace app {

namespace {

constexpr std::uint32_t kPaletteWidth = 96;

}  // namespace

std::expected<std::vector<std::uint8_t>, ql::AppError> fetch_bytes(AppState& core,
                                                                   const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(ql::AppError::other("bad image url"));
  const ql::ClientSettings settings = ql::client_settings();
  ql::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = settings.image_fetch_timeout;
  req.max_body = settings.max_image_bytes;
  if (!core.api.client) return std::unexpected(ql::AppError::network("no HTTP client"));
  auto res = core.api.client->send(std::move(req));
  if (!res) return std::unexpected(ql::network_error(res.error()));
  if (res->status < 200 || res->status > 299) {
    std::string text = "image " + std::to_string(res->status);
    // With no reason phrase the message ends at the number, such as "image 599".
    const auto reason = ql::http_reason_phrase(res->status);
    if (!reason.empty()) text += " " + std::string(reason);
    return std::unexpected(ql::AppError::network(std::move(text)));
  }
  return std::vector<std::uint8_t>(res->body.begin(), res->body.end());
}

std::optional<ql::TryonFrames> load_try_on_item(AppState& core, const ql::TryonRequest& request,
                                                std::uint32_t px) {
  if (auto hit = core.tryon_cache.find(request.url, px)) {
    // The cache is looked up by address and size, so the entry may have been stored for a request
    // with another key. The caller's key replaces it, since the answer is matched by key.
    hit->key = request.key;
    return hit;
  }
  auto bytes = fetch_bytes(core, ql::thumbnail_url(request.url, px));
  if (!bytes) return std::nullopt;
  auto rendered =
      ql::wait_blocking([data = std::move(*bytes), key = request.key, px, rule = request.rule] {
        return ql::render_try_on_item(key, data, px, rule);
      });
  if (!rendered) return std::nullopt;
  // Only a successful render is stored; a failed download or render is tried again on the next
  // request.
  core.tryon_cache.store(request.url, px, *rendered);
  return std::move(*rendered);
}

// Answers the frames in request order. Items that failed are left out instead of failing the
// command, so the result can be shorter than `items` and positions do not correspond.
Reply tryon_load(CommandContext& ctx) {
  // Arguments are read in order: a bad `items` is reported before a bad `px`.
  APP_ARG(items_json, ctx.args.any("items"));
  if (!items_json.is_array())
    return Reply::text_error(ctx.args.type_error("items", items_json, "a sequence"));
  std::vector<ql::TryonRequest> items;
  for (const auto& v : items_json) {
    auto r = ql::parse_tryon_request(v);
    if (!r) return Reply::text_error(ctx.args.invalid("items", r.error()));
    items.push_back(std::move(*r));
  }
  APP_ARG(px_arg, ctx.args.u32("px"));
  // Sizes out of range are adjusted without an error: 0 becomes 16 and 1000 becomes 256.
  const std::uint32_t px = std::clamp<std::uint32_t>(px_arg, 16, 256);

  // Every item starts before any is awaited, so the downloads overlap.
  std::shared_ptr<AppState> core = ctx.core;
  std::vector<std::future<std::optional<ql::TryonFrames>>> tasks;
  tasks.reserve(items.size());
  for (auto& item : items) {
    // The task holds its own references to the promise and the state, so both outlive this
    // function if it leaves early.
    auto promise = std::make_shared<std::promise<std::optional<ql::TryonFrames>>>();
    tasks.push_back(promise->get_future());
    ql::Runtime::global().spawn([promise, core, item = std::move(item), px] {
      try {
        promise->set_value(load_try_on_item(*core, item, px));
      } catch (...) {
        // The promise must be given a value on this path as well, or get() below would throw. An
        // exception therefore counts as one failed item.
        promise->set_value(std::nullopt);
      }
    });
  }
  std::vector<ql::TryonFrames> out;
  for (auto& t : tasks) {
    auto r = t.get();
    if (r) out.push_back(std::move(*r));
  }
  return Reply::json_text(ql::tryon_frames_json(out));
}

Reply tryon_palette(CommandContext& ctx) {
  APP_ARG(url, ctx.args.text("url"));
  auto bytes = fetch_bytes(*ctx.core, ql::thumbnail_url(url, kPaletteWidth));
  if (!bytes) return bytes.error();
  auto colours =
      ql::wait_blocking([data = std::move(*bytes)] { return ql::build_try_on_palette(data); });
  // An image that yields no palette answers null, while a failed download is answered as an error.
  if (!colours) return Reply::null();
  return Reply::json(nlohmann::json::array({(*colours)[0], (*colours)[1], (*colours)[2]}));
}

}  // namespace app
