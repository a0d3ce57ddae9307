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

// The running system as a person knows it, for the about line: its name and its release
// ("Linux 6.1.0-18-amd64", "Windows 10.0.19045"); app_info's `os` names the product's
// platform instead.
std::string system_name();

// "6.1.0" from a kernel release such as "6.1.0-18-amd64"; empty when it has no number.
std::string os_version_from_release(const std::string& release);

}  // namespace app::platform
