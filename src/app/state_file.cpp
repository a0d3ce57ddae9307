#include "app/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "app/app_state.h"
#include "ql/json.h"

namespace app {

using nlohmann::json;

namespace {

std::expected<std::optional<Applied>, std::string> applied_from_value(const json& v) {
  if (v.is_null()) return std::optional<Applied>();
  if (!v.is_object()) return std::unexpected("`applied` is not an object");
  Applied a;
  auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return std::unexpected("`id` must be a string");
  a.id = id->get<std::string>();
  auto name = v.find("name");
  if (name == v.end() || !name->is_string()) return std::unexpected("`name` must be a string");
  a.name = name->get<std::string>();
  if (auto cover = v.find("cover"); cover != v.end() && !cover->is_null()) {
    if (!cover->is_string()) return std::unexpected("`cover` must be a string or null");
    a.cover = cover->get<std::string>();
  }
  // Integers only: a fraction, an exponent form (parsed as a float) or a negative is refused.
  auto at = v.find("appliedAt");
  if (at == v.end() || !at->is_number_unsigned())
    return std::unexpected("`appliedAt` must be a non-negative integer");
  a.applied_at = at->get<std::uint64_t>();
  if (auto ver = v.find("version"); ver != v.end() && !ver->is_null()) {
    if (!ver->is_number_unsigned() ||
        ver->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("`version` must be an unsigned 32-bit integer or null");
    a.version = static_cast<std::uint32_t>(ver->get<std::uint64_t>());
  }
  return std::optional<Applied>(std::move(a));
}

}  // namespace

std::expected<std::optional<Applied>, std::string> read_applied_json(std::string_view text) {
  auto v = ql::parse_json_strict(text);
  if (!v) return std::unexpected(v.error());
  return applied_from_value(*v);
}

std::expected<std::optional<Applied>, std::string> read_state_json(std::string_view text) {
  auto v = ql::parse_json_strict(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected("state is not an object");
  auto it = v->find("applied");
  if (it == v->end()) return std::optional<Applied>();
  return applied_from_value(*it);
}

std::optional<Applied> load_state(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "state.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto r = read_state_json(text);
  if (!r) return std::nullopt;
  return *r;
}

std::string write_applied_json(const std::optional<Applied>& applied) {
  if (!applied) return "null";
  ql::Record r = ql::Record::object();
  r["id"] = applied->id;
  r["name"] = applied->name;
  r["cover"] = applied->cover ? ql::Record(*applied->cover) : ql::Record(nullptr);
  r["appliedAt"] = applied->applied_at;
  r["version"] = applied->version ? ql::Record(*applied->version) : ql::Record(nullptr);
  return ql::dump_compact(r);
}

std::string write_state_json(const std::optional<Applied>& applied) {
  return "{\"applied\":" + write_applied_json(applied) + "}";
}

std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes) {
  // A fresh temporary beside the target, flushed to disk, then renamed over it: a crash at
  // any moment leaves either the old file or the new one, never a torn one.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return err;
  }
  return std::nullopt;
}

void save_state(AppState& state, std::optional<Applied> applied) {
  {
    std::lock_guard lock(state.applied_mu);
    state.applied = applied;
  }
  auto path = state.data_dir / "state.json";
  if (auto err = write_file_atomic(path, write_state_json(applied))) {
    std::fprintf(stderr, "failed to write %s: %s\n", path.c_str(), err->c_str());
  }
}

}  // namespace app
