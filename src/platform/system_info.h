// Facts of the running system the set-up and app_info need: the roaming application-data
// folder and the operating system's version. Windows: platform/win32/system_info_win32.cpp;
// here: platform/linux/system_info.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app::platform {

// The current user's roaming application-data folder; none when the system cannot say.
std::optional<std::filesystem::path> roaming_app_data_folder();

// "major.minor.build" of the running system; empty when it cannot be read.
std::string os_version();

// "6.1.0" from a kernel release such as "6.1.0-18-amd64"; empty when it has no number.
std::string os_version_from_release(const std::string& release);

}  // namespace app::platform
