// cursor_apply: download a catalogue skin's cursor pack, install it as the user's cursor
// scheme and record it as the applied skin.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/cursor_registry.h"
#include "ql/app_error.h"
#include "ql/http_client.h"

namespace app {

class Shell;
struct CommandContext;
class Reply;

// The pack file name of a Content-Disposition value: the text after the first "filename="
// up to the next one, trimmed of white space and of double quotes at both ends, then
// percent-decoded. None for a value with bytes outside tab and 0x20..0x7E, or without
// "filename=".
std::optional<std::string> pack_file_name(const std::optional<std::string>& disposition);

// "x-cursor-version": an optional '+', then decimal digits, within 32 bits.
std::optional<std::uint32_t> pack_version(const std::optional<std::string>& value);

// The middle part, '.', and the extension of a file name split at its last two '.'; none
// when the name has fewer than two.
std::optional<std::string> pack_password_input(const std::string& file_name);

// The install folder name's id part: ASCII letters, digits, '-' and '_' only.
std::string install_folder_id(const std::string& id);

// The Api error of a reply that is not 200: message from "msg" when the body object has that
// member, else "message", used only when it is a string; code when it is a string.
ql::AppError download_status_error(std::uint16_t status, std::string_view body);

// The byte progress of one download: "download" and the first pair at once, then at most
// one pair every 100 ms, except that the pair that reaches a declared total always goes out.
class DownloadProgress {
 public:
  explicit DownloadProgress(Shell& shell);
  void report(std::uint64_t received, std::uint64_t total);

 private:
  Shell& shell_;
  std::chrono::steady_clock::time_point start_;
  std::int64_t last_ = 0;
};

void emit_cursor_progress(Shell& shell, std::string_view stage);

// The command body (arguments `id`, `name`, `cover`).
Reply cursor_apply(CommandContext& ctx);

}  // namespace app
