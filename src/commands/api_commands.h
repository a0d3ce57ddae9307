// The commands of the web platform client: web API pass-through, uploads, the session and
// WeChat sign-in (the sign-in window's command is in wechat/wechat_window.h).
#pragma once

namespace app {

struct CommandContext;
class Reply;

Reply api_request(CommandContext& ctx);
Reply api_upload(CommandContext& ctx);
Reply session_get(CommandContext& ctx);
Reply session_set(CommandContext& ctx);
Reply session_clear(CommandContext& ctx);
Reply wechat_qr_start(CommandContext& ctx);
Reply wechat_qr_poll(CommandContext& ctx);

// Test builds point WeChat's fixed origins at the fake platform; a no-op otherwise.
void apply_api_test_overrides();

}  // namespace app
