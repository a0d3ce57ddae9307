// The session token and its file session.json, with the one-time import of a sign-in left by
// the previous desktop client.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ql/app_error.h"

namespace ql {

// How a present token is kept at rest in session.json. Without a seal the file holds the token
// itself and its access rights guard it (0600 in a 0700 folder); the Windows layer seals it to
// the user with the data protection API instead.
class TokenSeal {
 public:
  virtual ~TokenSeal() = default;
  // The sealed form of the token, as text that JSON can carry.
  virtual std::expected<std::string, std::error_code> seal(std::string_view token) const = 0;
  // The token again; none when the text was not sealed for this user.
  virtual std::optional<std::string> unseal(std::string_view sealed) const = 0;
};

class SessionStore {
 public:
  SessionStore(std::filesystem::path path, std::optional<std::string> token, bool migrated,
               const TokenSeal* seal = nullptr);

  // Reads <data_dir>/session.json; when it does not exist, imports the legacy token from the
  // folders under `appdata` and writes session.json at once. A seal, when given, outlives the
  // store and keeps the token sealed in the file: {"sealedToken":"..."}.
  static std::shared_ptr<SessionStore> load(const std::filesystem::path& data_dir,
                                            const std::optional<std::filesystem::path>& appdata,
                                            const TokenSeal* seal = nullptr);

  const std::filesystem::path& path() const { return path_; }

  std::optional<std::string> session_token() const;
  std::expected<void, AppError> set_session_token(std::string token);
  std::expected<void, AppError> clear_session_token();
  // Answers the migrated flag and clears it.
  bool take_migrated();
  // Writes the current token to session.json: a temporary file in the same folder, flushed
  // and renamed over the old one; the file is 0600 and the folder 0700.
  std::expected<void, AppError> save_session_token() const;

 private:
  std::filesystem::path path_;
  const TokenSeal* seal_;
  mutable std::mutex token_mu_;
  std::optional<std::string> token_;
  std::mutex migrated_mu_;
  bool migrated_ = false;
};

// The APPDATA folder of the environment, where the previous client kept its sign-in.
std::optional<std::filesystem::path> legacy_appdata_from_env();

// The token of a session.json text: a string `token` member of one JSON object; none for
// anything else. With a seal, a string `sealedToken` member is unsealed first.
std::optional<std::string> parse_session_file(std::string_view text,
                                              const TokenSeal* seal = nullptr);
// The token a legacy token.json yields, when it is usable.
std::optional<std::string> legacy_token_from(std::string_view text);
// The first token found in <appdata>/quillon/token.json, then <appdata>/Lumetto/token.json.
std::optional<std::string> legacy_import(const std::optional<std::filesystem::path>& appdata);

}  // namespace ql
