/*
 * Keeps the session token in memory and in session.json, sealed when a TokenSeal is given. load
 * clears leftover temporary files, then reads the file or, when there is none, imports a token
 * from older data folders and writes the file at once. Setting or clearing the token changes
 * memory first and then saves, so memory holds the new state even when the save fails. The token
 * and the migrated flag have a mutex each.
 */
#include "ql/session.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "fs_os.h"
#include "ql/fs.h"
#include "ql/json.h"

namespace ql {

namespace {

// Without a token the text is the same with or without a seal. A failed seal is returned as an
// error and never falls back to writing the plain token.
std::expected<std::string, AppError> stored_text(const std::optional<std::string>& token,
                                                 const TokenSeal* seal) {
  if (!token) return std::string("{\"token\":null}");
  if (!seal) return "{\"token\":" + json_quote(*token) + "}";
  auto sealed = seal->seal(*token);
  if (!sealed) return std::unexpected(AppError::io(sealed.error()));
  return "{\"sealedToken\":" + json_quote(*sealed) + "}";
}

// Writers before this one named their temporary files ".session.json.<pid>.<n>.tmp"; one
// left by a killed process may hold a token.
void remove_old_session_temps(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // Takes the digits between the prefix and the next dot: ".session.json.1234.5.tmp" gives
    // "1234". The file is kept while that process runs, since it may still be writing it.
    const std::string pid_text =
        name.substr(prefix.size(), name.find('.', prefix.size()) - prefix.size());
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (process_running(pid)) continue;
    std::error_code e2;
    std::filesystem::remove(it->path(), e2);
  }
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path path, std::optional<std::string> token,
                           bool migrated, const TokenSeal* seal)
    : path_(std::move(path)), seal_(seal), token_(std::move(token)), migrated_(migrated) {}

std::optional<std::string> SessionStore::session_token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

// The lock ends before the save, because save_session_token takes the same mutex again through
// session_token.
std::expected<void, AppError> SessionStore::set_session_token(std::string token) {
  {
    std::lock_guard lock(token_mu_);
    token_ = std::move(token);
  }
  return save_session_token();
}

std::expected<void, AppError> SessionStore::clear_session_token() {
  {
    std::lock_guard lock(token_mu_);
    token_.reset();
  }
  return save_session_token();
}

// Reading the flag also clears it, so only the first caller after an import gets true.
bool SessionStore::take_migrated() {
  std::lock_guard lock(migrated_mu_);
  return std::exchange(migrated_, false);
}

std::expected<void, AppError> SessionStore::save_session_token() const {
  const auto text = stored_text(session_token(), seal_);
  if (!text) return std::unexpected(text.error());
  // The token is a secret: the folder is the user's alone.
  make_folder_private(path_.parent_path());
  // The returned error code is true on failure. Mode 0600 limits the file to its owner.
  if (auto ec = write_file_atomic(path_, *text, 0600)) {
    // Signing out must not leave the token on disk: when the new file cannot be put in place,
    // empty the old one where it stands.
    if (!session_token() && !overwrite_file_in_place(path_, *text)) return {};
    return std::unexpected(AppError::io(ec));
  }
  return {};
}

std::optional<std::string> parse_session_file(std::string_view text, const TokenSeal* seal) {
  auto v = parse_json_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  // A sealed token wins over a plain one, and its unseal result is final even when empty. A plain
  // "token" is still read when a seal is given, so a file written without one keeps working;
  // without a seal, "sealedToken" is ignored.
  if (seal) {
    if (auto it = v->find("sealedToken"); it != v->end() && it->is_string())
      return seal->unseal(it->get_ref<const std::string&>());
  }
  auto it = v->find("token");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> legacy_token_from(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  // Only an explicit false blocks the import; a missing or non-boolean "autoLogin" does not.
  if (auto a = v.find("autoLogin"); a != v.end() && a->is_boolean() && !a->get<bool>())
    return std::nullopt;
  auto t = v.find("token");
  if (t == v.end() || !t->is_string() || t->get_ref<const std::string&>().empty())
    return std::nullopt;
  return t->get<std::string>();
}

std::optional<std::filesystem::path> legacy_appdata_from_env() {
  const char* v = std::getenv("APPDATA");
  if (!v) return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::string> legacy_import(const std::optional<std::filesystem::path>& appdata) {
  if (!appdata) return std::nullopt;
  std::vector<std::filesystem::path> kept;
  for (const char* name : {"quillon", "Lumetto"}) {
    std::error_code ec;
    const auto dir = *appdata / name;
    if (std::filesystem::is_directory(dir, ec) && !ec) kept.push_back(dir);
  }
  // Folders are tried in the order listed above, and the first usable token wins; an unreadable or
  // unusable file just passes the turn to the next folder.
  for (const auto& dir : kept) {
    auto text = read_file(dir / "token.json");
    if (!text) continue;
    if (auto token = legacy_token_from(*text)) return token;
  }
  return std::nullopt;
}

std::shared_ptr<SessionStore> SessionStore::load(
    const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& appdata,
    const TokenSeal* seal) {
  const auto path = data_dir / "session.json";
  // Only "not found" makes the file missing; any other failure keeps the user's file as it is.
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  const bool missing = ec == std::errc::no_such_file_or_directory;
  std::optional<std::string> token;
  remove_stale_temp_files(path);
  remove_old_session_temps(path);
  if (!missing) {
    // An existing file that cannot be read or parsed gives a store without a token. It is neither
    // rewritten here nor replaced by an import.
    if (auto text = read_file(path)) token = parse_session_file(*text, seal);
    return std::make_shared<SessionStore>(path, std::move(token), false, seal);
  }
  bool migrated = false;
  if (auto found = legacy_import(appdata)) {
    token = std::move(found);
    migrated = true;
  }
  // Saved even when nothing was found: the file with a null token then exists, so later starts
  // skip the import.
  auto store = std::make_shared<SessionStore>(path, std::move(token), migrated, seal);
  (void)store->save_session_token();  // a failure leaves the import to run again next start
  return store;
}

}  // namespace ql
