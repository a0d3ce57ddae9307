/*
 * Turns a loosely typed JSON value into a checked FxConfig, and an FxConfig back into compact
 * JSON. The decoder first maps either accepted shape, object or list, onto one row of seven
 * pointers, where null stands for an absent key. One reader per kind of field then checks its slot
 * in field order, and the first failure ends the decode with its message, so no half-filled
 * configuration gets out. The pointers borrow from the caller's value, while the result owns
 * copies.
 */
#include "effects/fx_config.h"

#include <array>
#include <cmath>
#include <limits>

#include "ql/json.h"

namespace app {

namespace {

using nlohmann::json;
using Err = std::string;

// Catalogue ids are short words and a tint is a skin's few colours; these bounds only keep a
// page from storing, echoing and sending megabytes to the overlay.
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxTintColours = 16;
constexpr std::size_t kMaxColourBytes = 64;

// The order is shared: an index here is also the position in the list form and the slot number
// that decode_fx_config uses, so a reordering has to change both.
constexpr std::array<const char*, 7> kFields{"enabled", "trail", "click", "screen",
                                             "k",       "tint",  "fps"};

std::expected<bool, Err> read_bool(const json* v, const char* name) {
  if (!v) return std::unexpected(std::string("missing field `") + name + "`");
  if (!v->is_boolean()) return std::unexpected(std::string("`") + name + "` must be a boolean");
  return v->get<bool>();
}

// An absent key and an explicit null both give an empty optional, so leaving an effect out is no
// error.
std::expected<std::optional<std::string>, Err> read_id(const json* v, const char* name) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return std::unexpected(std::string("`") + name + "` must be a string or null");
  if (v->get_ref<const std::string&>().size() > kMaxIdBytes)
    return std::unexpected(std::string("`") + name + "` is longer than " +
                           std::to_string(kMaxIdBytes) + " bytes");
  return std::optional<std::string>(v->get<std::string>());
}

// A number too large for a float is accepted rather than refused: 1e39 becomes infinity, which
// fx_settings_json later writes as null.
std::expected<float, Err> read_k(const json* v) {
  if (!v) return std::unexpected("missing field `k`");
  if (!v->is_number()) return std::unexpected("`k` must be a number");
  const double d = v->get<double>();
  // Beyond the single-precision range the value becomes infinite (the cast itself would not
  // be defined there).
  if (std::fabs(d) > std::numeric_limits<float>::max())
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::expected<std::optional<std::vector<std::string>>, Err> read_tint(const json* v) {
  using Out = std::optional<std::vector<std::string>>;
  if (!v || v->is_null()) return Out();
  if (!v->is_array()) return std::unexpected("`tint` must be a list of strings or null");
  // The count is checked before the reserve, so an oversized list costs no allocation here.
  if (v->size() > kMaxTintColours)
    return std::unexpected("`tint` holds more than " + std::to_string(kMaxTintColours) +
                           " colours");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return std::unexpected("`tint` must hold strings only");
    if (item.get_ref<const std::string&>().size() > kMaxColourBytes)
      return std::unexpected("a `tint` colour is longer than " + std::to_string(kMaxColourBytes) +
                             " bytes");
    out.push_back(item.get<std::string>());
  }
  // An empty list stays a list, distinct from the empty optional that null gives.
  return Out(std::move(out));
}

std::expected<std::uint32_t, Err> read_fps(const json* v) {
  if (!v) return std::unexpected("missing field `fps`");
  // The library keeps signed and unsigned integers apart, so both kinds are tried. A float such as
  // 60.0 is neither and is refused; 4294967296 fails both range checks.
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
      v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return std::unexpected("`fps` must be an integer from 0 to 4294967295");
}

}  // namespace

std::expected<FxConfig, std::string> decode_fx_config(const json& value) {
  std::array<const json*, 7> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(kFields[i]);
      fields[i] = it == value.end() ? nullptr : &*it;
    }
  } else if (value.is_array()) {
    // A list has no way to leave a field out, so its length must match exactly; an unset effect or
    // tint is written as null in its place.
    if (value.size() != kFields.size())
      return std::unexpected("a configuration list has 7 elements, not " +
                             std::to_string(value.size()));
    for (std::size_t i = 0; i < kFields.size(); ++i) fields[i] = &value[i];
  } else {
    return std::unexpected("a configuration is an object or a list of 7 elements");
  }

  FxConfig c;
  auto enabled = read_bool(fields[0], "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  c.enabled = *enabled;
  // Lines up with kFields[1] to kFields[3]: i = 1 reads slot 2, names "click" in an error and
  // fills c.click.
  std::optional<std::string>* ids[] = {&c.trail, &c.click, &c.screen};
  for (int i = 0; i < 3; ++i) {
    auto id = read_id(fields[1 + i], kFields[1 + i]);
    if (!id) return std::unexpected(id.error());
    *ids[i] = std::move(*id);
  }
  auto k = read_k(fields[4]);
  if (!k) return std::unexpected(k.error());
  c.k = *k;
  auto tint = read_tint(fields[5]);
  if (!tint) return std::unexpected(tint.error());
  c.tint = std::move(*tint);
  auto fps = read_fps(fields[6]);
  if (!fps) return std::unexpected(fps.error());
  c.fps = *fps;
  return c;
}

std::string fx_settings_json(const FxConfig& c) {
  auto id = [](const std::optional<std::string>& s) {
    return s ? ql::Record(*s) : ql::Record(nullptr);
  };
  ql::Record r = ql::Record::object();
  r["enabled"] = c.enabled;
  r["trail"] = id(c.trail);
  r["click"] = id(c.click);
  r["screen"] = id(c.screen);
  r["k"] = ql::record_f32(c.k);
  r["tint"] = c.tint ? ql::Record(*c.tint) : ql::Record(nullptr);
  r["fps"] = c.fps;
  return ql::dump_compact(r);
}

// A tint, k or fps alone does not call for the overlay, and neither do chosen effects while the
// switch is off.
bool fx_wants_overlay(const FxConfig& c) { return c.enabled && (c.trail || c.click || c.screen); }

}  // namespace app
