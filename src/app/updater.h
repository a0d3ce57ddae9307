// The updater: reads the update manifest, decides whether a newer version is offered for this
// platform, downloads the installer into memory, verifies its minisign signature and hands the
// verified bytes to the platform's installer start. Display-free; the commands are in
// update_commands.cpp.
//
// Manifest (JSON): {"version": "2.1.0", "notes": "...", "pub_date": "2024-03-01T01:30:00+08:00",
//   "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text>"}, ...}}
// `notes` and `pub_date` may be absent (or null); `pub_date` is an RFC 3339 time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "ql/json.h"

namespace ql {
class HttpClient;
}

namespace app {

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;  // minisign public key (base64 of the key file, the file or the key line)
  std::string install_mode;
};

// The configured settings, with QL_UPDATE_ENDPOINT and QL_UPDATE_PUBKEY in their place when set.
UpdaterSettings updater_settings(const config::UpdaterConfig& config);

// One offered update, as the check found it.
struct PendingUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as the manifest states it
  std::string url;
  std::string signature;  // the whole .minisig text
  UpdaterSettings settings;
};

// Semantic versions ("2.0.0-alpha.22+build"): negative, zero or positive like a <=> b; none
// when either is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// "2024-03-01" from "2024-03-01T01:30:00+08:00": the date in the time's own offset.
std::expected<std::string, std::string> rfc3339_date(std::string_view time);

// Unicode white space only (or empty).
bool is_blank(std::string_view text);

// The check: none when nothing newer is offered for `target`.
std::expected<std::optional<PendingUpdate>, std::string> check_for_update(
    ql::HttpClient& client, const UpdaterSettings& settings, std::string_view current_version,
    std::string_view target);

// UpdateInfo: version, currentVersion, notes (null when blank), date (null when none).
ql::Record update_info_json(const PendingUpdate& update);

// Called for each received chunk with its length and the announced total (none without a plain
// Content-Length).
using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
// Starts the verified installer; answers the reason it could not.
using InstallFn = std::function<std::expected<void, std::string>(
    std::span<const std::uint8_t> bytes, std::string_view file_name, std::string_view mode)>;

// Most bytes an installer may have.
inline constexpr std::size_t kMaxInstallerBytes = 256u << 20;

// Downloads, verifies, then installs; nothing is handed to `install` unless the signature
// verifies against the settings' key.
std::expected<void, std::string> download_and_install(ql::HttpClient& client,
                                                      const PendingUpdate& update,
                                                      const ChunkFn& on_chunk,
                                                      const InstallFn& install);

// A safe file name for the installer: the URL's last path segment when it is a plain name.
std::string installer_file_name(std::string_view url);

// A verified trusted comment ("timestamp:1700000000\tfile:setup.exe\tversion:2.1.0", fields
// split by tabs) that names a file or a version must name the offered installer's (the last
// segment of its address, percent-decoded) and the offered version; the reason when it does
// not. Fields it does not name are not checked.
std::expected<void, std::string> check_trusted_comment(std::string_view comment,
                                                       std::string_view url,
                                                       std::string_view version);

}  // namespace app
