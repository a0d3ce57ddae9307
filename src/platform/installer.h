// Handing a verified update installer to the system.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace app::platform {

// The update manifest's platform key of this build ("linux-x86_64", "windows-x86_64").
std::string_view update_target();

// Writes the installer into a fresh private folder and starts it detached, in the install
// mode ("passive": progress shown, no questions). Answers the reason it could not.
std::expected<void, std::string> start_installer(std::span<const std::uint8_t> bytes,
                                                 std::string_view file_name,
                                                 std::string_view install_mode);

}  // namespace app::platform
