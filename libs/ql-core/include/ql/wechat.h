// WeChat QR sign-in: the QR-connect URL, the QR page and the long poll.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ql/api_client.h"
#include "ql/app_error.h"

namespace ql {

// Nine decimal digits, uniformly from 100000000 up to 999999998.
std::string wechat_state();
// QL_WECHAT_APPID when set and valid UTF-8 (empty included), else the built-in AppID.
std::string wechat_appid();
// QL_WECHAT_REDIRECT when set and valid UTF-8 (empty included), else the built-in callback.
std::string wechat_redirect_url();
std::string_view builtin_wechat_redirect_url();
std::string wechat_qr_url(std::string_view state);

struct QrStart {
  std::string uuid;
  std::string image_url;
};

struct QrPollStatus {
  enum class Kind { Waiting, Scanned, Canceled, Expired, Confirmed };
  Kind kind = Kind::Waiting;
  std::string code;  // Confirmed only
  bool operator==(const QrPollStatus&) const = default;
};

std::string qr_start_json(const QrStart& start);
std::string qr_poll_json(const QrPollStatus& status);

// The uuid behind the first "/connect/qrcode/" of a QR page (at least 8 characters).
std::optional<std::string> find_qr_uuid(std::string_view page);
// What one long-poll body says.
QrPollStatus read_poll_body(std::string_view body);
bool valid_uuid(std::string_view uuid);
std::string qr_poll_url(std::string_view uuid, std::optional<std::uint16_t> last);

std::expected<QrStart, AppError> wechat_qr_start(const ApiClient& client);
std::expected<QrPollStatus, AppError> wechat_qr_poll(const ApiClient& client, std::string_view uuid,
                                                     std::optional<std::uint16_t> last);

}  // namespace ql
