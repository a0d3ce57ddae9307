#include "app/state_file.h"

#include <cstdio>
#include <limits>

#include "app/app_state.h"
#include "ql/fs.h"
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
  ql::remove_stale_temp_files(data_dir / "state.json");
  auto text = ql::read_file(data_dir / "state.json", 1 << 20);
  if (!text) return std::nullopt;
  auto r = read_state_json(*text);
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

void save_state(AppState& state, std::optional<Applied> applied) {
  {
    std::lock_guard lock(state.applied_mu);
    state.applied = applied;
  }
  auto path = state.data_dir / "state.json";
  if (auto err = ql::write_file_atomic(path, write_state_json(applied), 0644)) {
    std::fprintf(stderr, "failed to write %s: %s\n", path.c_str(), err.message().c_str());
  }
}

}  // namespace app
