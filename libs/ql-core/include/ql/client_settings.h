// Time limits, size caps and fixed addresses of every network client, in one place. The
// defaults are the product's values; tests shrink them and point the WeChat origins at their
// fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ql {

struct ClientSettings {
  using ms = std::chrono::milliseconds;
  ms request_timeout{30'000};              // one signed JSON exchange
  ms upload_timeout{3'600'000};            // one multipart upload, whole exchange
  ms watchdog_every{2'000};                // upload watchdog: wait between checks
  ms stall_limit{60'000};                  // no chunk taken for longer while bytes remain
  ms answer_base{120'000};                 // answer budget after the last chunk: base ...
  ms answer_per_8k{1'000};                 // ... plus this much per 8,192 bytes of file data ...
  std::uint64_t answer_units_cap = 1'680;  // ... for at most this many units
  ms qr_page_timeout{15'000};              // WeChat QR-connect page
  ms qr_poll_timeout{35'000};              // WeChat long poll

  // Catalogue skin pack download.
  ms pack_head_deadline{180'000};               // reply head after sending: "no response"
  ms pack_chunk_gap{60'000};                    // between body chunks: "download stalled"
  ms pack_total{3'600'000};                     // the whole exchange
  std::uint64_t max_pack_bytes = 256ull << 20;  // body bytes accepted

  // Updates: the manifest is one exchange like a signed request (request_timeout); the
  // installer download has the pack download's limits.
  ms update_head_deadline{180'000};  // reply head after sending: "no response"
  ms update_chunk_gap{60'000};       // between body chunks: "download stalled"
  ms update_total{3'600'000};        // the whole exchange

  // Try-on images.
  ms image_fetch_timeout{20'000};             // the whole request, body included
  std::uint64_t max_image_bytes = 16u << 20;  // body bytes accepted
  // Studio uploads and the reopening of an upload.
  ms chunk_timeout_base{60'000};         // one upload chunk: this plus 1 s per 4 KiB
  ms chunk_retry_unit{1'000};            // retry waits after failed chunks: 2, 4, ... units
  ms upload_finish_timeout{180'000};     // the final request of a chunked upload
  ms package_download_timeout{120'000};  // reopening an upload: its package
};

struct WeChatEndpoints {
  std::string open_origin = "https://open.weixin.qq.com";     // QR-connect page and images
  std::string poll_origin = "https://lp.open.weixin.qq.com";  // long poll
};

// Copies of the current values; safe from any thread.
ClientSettings client_settings();
WeChatEndpoints wechat_endpoints();
// For tests and test-only start-up options.
void set_client_settings(const ClientSettings& settings);
void set_wechat_endpoints(const WeChatEndpoints& endpoints);

}  // namespace ql
