// The tray on Windows: a notification-area icon (Shell_NotifyIconW) owned by a hidden message
// window, with a popup menu opened by a right click. Called on the thread that runs the
// message loop.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/tray.h"

namespace app::platform {

std::expected<std::unique_ptr<Tray>, std::string> create_win32_tray(const TrayOptions& options);

}  // namespace app::platform
