#include "commands/tryon_commands.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/http_client.h"
#include "ql/runtime.h"
#include "ql/sign.h"
#include "ql/url_text.h"

namespace app {

namespace {

std::mutex g_settings_mu;
TryonSettings g_settings;

constexpr std::uint32_t kPaletteWidth = 96;

}  // namespace

TryonSettings tryon_settings() {
  std::lock_guard lock(g_settings_mu);
  return g_settings;
}

void set_tryon_settings(const TryonSettings& settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = settings;
}

std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::expected<std::vector<std::uint8_t>, ql::AppError> fetch_bytes(AppState& core,
                                                                   const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(ql::AppError::other("bad image url"));
  const TryonSettings settings = tryon_settings();
  ql::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = settings.fetch_timeout;
  req.max_body = settings.max_image_bytes;
  if (!core.api.client) return std::unexpected(ql::AppError::network("no HTTP client"));
  auto res = core.api.client->send(std::move(req));
  if (!res) return std::unexpected(ql::network_error(res.error()));
  if (res->status < 200 || res->status > 299) {
    std::string text = "image " + std::to_string(res->status);
    const auto reason = http_reason_phrase(res->status);
    if (!reason.empty()) text += " " + std::string(reason);
    return std::unexpected(ql::AppError::network(std::move(text)));
  }
  return std::vector<std::uint8_t>(res->body.begin(), res->body.end());
}

std::optional<ql::TryonFrames> load_try_on_item(AppState& core, const ql::TryonRequest& request,
                                                std::uint32_t px) {
  if (auto hit = core.tryon_cache.find(request.url, px)) {
    hit->key = request.key;
    return hit;
  }
  auto bytes = fetch_bytes(core, ql::thumbnail_url(request.url, px));
  if (!bytes) return std::nullopt;
  auto job = ql::Runtime::global().blocking(
      [data = std::move(*bytes), key = request.key, px, rule = request.rule] {
        return ql::render_try_on_item(key, data, px, rule);
      });
  std::expected<ql::TryonFrames, ql::AppError> rendered = std::unexpected(ql::AppError::other(""));
  try {
    rendered = job.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!rendered) return std::nullopt;
  core.tryon_cache.store(request.url, px, *rendered);
  return std::move(*rendered);
}

Reply tryon_load(CommandContext& ctx) {
  APP_ARG(items_json, ctx.args.any("items"));
  APP_ARG(px_arg, ctx.args.u32("px"));
  if (!items_json.is_array())
    return Reply::text_error(ctx.args.type_error("items", items_json, "a sequence"));
  std::vector<ql::TryonRequest> items;
  for (const auto& v : items_json) {
    auto r = ql::parse_tryon_request(v);
    if (!r) return Reply::text_error(ctx.args.invalid("items", r.error()));
    items.push_back(std::move(*r));
  }
  const std::uint32_t px = std::clamp<std::uint32_t>(px_arg, 16, 256);

  // Every item starts before any is awaited, so the downloads overlap.
  std::shared_ptr<AppState> core = ctx.core;
  std::vector<std::future<std::optional<ql::TryonFrames>>> tasks;
  tasks.reserve(items.size());
  for (auto& item : items) {
    auto promise = std::make_shared<std::promise<std::optional<ql::TryonFrames>>>();
    tasks.push_back(promise->get_future());
    ql::Runtime::global().spawn([promise, core, item = std::move(item), px] {
      try {
        promise->set_value(load_try_on_item(*core, item, px));
      } catch (...) {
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
  auto job = ql::Runtime::global().blocking(
      [data = std::move(*bytes)] { return ql::build_try_on_palette(data); });
  try {
    auto colours = job.get();
    if (!colours) return Reply::null();
    return Reply::json(nlohmann::json::array({(*colours)[0], (*colours)[1], (*colours)[2]}));
  } catch (const std::exception&) {
    return Reply::null();
  }
}

}  // namespace app
