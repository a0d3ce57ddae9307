#include "ql/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "ql/json.h"

namespace ql {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

std::string stored_text(const std::optional<std::string>& token) {
  return token ? "{\"token\":" + json_quote(*token) + "}" : std::string("{\"token\":null}");
}

std::expected<void, AppError> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError::last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path path, std::optional<std::string> token,
                           bool migrated)
    : path_(std::move(path)), token_(std::move(token)), migrated_(migrated) {}

std::optional<std::string> SessionStore::session_token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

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

bool SessionStore::take_migrated() {
  std::lock_guard lock(migrated_mu_);
  return std::exchange(migrated_, false);
}

std::expected<void, AppError> SessionStore::save_session_token() const {
  const std::string text = stored_text(session_token());
  const auto dir = path_.parent_path();
  // The token is a secret: the folder is the user's alone.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) &&
      st.st_uid == ::geteuid())
    ::chmod(dir.c_str(), 0700);

  static std::atomic<unsigned> counter{0};
  const auto tmp = dir / (".session.json." + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1)) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(AppError::last_os_error());
  auto fail = [&](AppError e) -> std::expected<void, AppError> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto w = write_all(fd, text); !w) return fail(w.error());
  if (::fsync(fd) != 0) return fail(AppError::last_os_error());
  if (::close(fd) != 0) {
    auto e = AppError::last_os_error();
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    auto e = AppError::last_os_error();
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  return {};
}

std::optional<std::string> parse_session_file(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("token");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> legacy_token_from(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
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
  for (const auto& dir : kept) {
    auto text = read_file(dir / "token.json");
    if (!text) continue;
    if (auto token = legacy_token_from(*text)) return token;
  }
  return std::nullopt;
}

std::shared_ptr<SessionStore> SessionStore::load(
    const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& appdata) {
  const auto path = data_dir / "session.json";
  struct stat st {};
  // Only "not found" makes the file missing; any other failure keeps the user's file as it is.
  const bool missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  std::optional<std::string> token;
  if (!missing) {
    if (auto text = read_file(path)) token = parse_session_file(*text);
    return std::make_shared<SessionStore>(path, std::move(token), false);
  }
  bool migrated = false;
  if (auto found = legacy_import(appdata)) {
    token = std::move(found);
    migrated = true;
  }
  auto store = std::make_shared<SessionStore>(path, std::move(token), migrated);
  (void)store->save_session_token();  // a failure leaves the import to run again next start
  return store;
}

}  // namespace ql
