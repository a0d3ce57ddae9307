/*
 * Reads and writes a skin's manifest as JSON. Reading takes two steps: a SAX handler builds the
 * whole DOM, then typed getters copy it into a Manifest and throw at the first member that is
 * absent or has the wrong type. The public parser turns a failure in either step into text that
 * begins with "json: ". Writing goes straight from the struct to one line of JSON and leaves out
 * optional top-level members that are empty.
 */
#include "skin/manifest.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace skin {

using nlohmann::json;

namespace {

// Builds the DOM while refusing a member given twice in a record (the manifest itself and
// each state entry); the maps inside it keep the last of equal keys.
class ManifestSax {
 public:
  // Tells where a container sits: the top object, its "states" member, an object directly inside
  // that, or anything else. Only kManifest and kEntry refuse repeated keys.
  enum class Shape { kManifest, kStates, kEntry, kOther };

  json root;
  // Filled before a callback returns false, since the parser itself reports no more than that
  // false.
  std::string error;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return put(json(v)); }
  bool string(std::string& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json(std::move(v))); }

  bool start_object(std::size_t) {
    // The shape follows from the enclosing level and its pending key. In {"states":{"arrow":{}}}
    // the three objects get kManifest, kStates and kEntry in turn.
    Shape shape = Shape::kOther;
    if (levels_.empty()) {
      shape = Shape::kManifest;
    } else if (levels_.back().shape == Shape::kManifest && levels_.back().key == "states" &&
               levels_.back().value->is_object()) {
      shape = Shape::kStates;
    } else if (levels_.back().shape == Shape::kStates) {
      shape = Shape::kEntry;
    }
    json* v = place(json::object());
    levels_.push_back(Level{v, shape, {}, {}});
    return true;
  }
  bool key(std::string& k) {
    Level& top = levels_.back();
    if (top.shape == Shape::kManifest || top.shape == Shape::kEntry) {
      if (!top.seen.insert(k).second) {
        error = "duplicate key \"" + k + "\"";
        return false;
      }
    }
    // Remembered until the member's value arrives; place() then stores the value under it.
    top.key = k;
    return true;
  }
  bool end_object() {
    levels_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* v = place(json::array());
    levels_.push_back(Level{v, Shape::kOther, {}, {}});
    return true;
  }
  bool end_array() {
    levels_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  struct Level {
    // Points into `root`. It stays valid while the level is open, because the parent gets no
    // further element until this child has closed, so no array above it can reallocate.
    json* value;
    Shape shape;
    std::set<std::string> seen;
    std::string key;
  };
  std::vector<Level> levels_;

  // Stores a value as the root, at the end of the open array or under the pending key of the open
  // object. The returned address lets a new container become the next level.
  json* place(json v) {
    if (levels_.empty()) {
      root = std::move(v);
      return &root;
    }
    Level& top = levels_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    // For a repeated key that key() let through, this finds the earlier member, and the new value
    // replaces it completely.
    json& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
};

// Thrown by the getters below and caught in parse_manifest. It does not derive from
// std::exception, so a handler for that type would miss it.
struct FieldError {
  std::string text;
};

std::string in_quotes(std::string_view path) { return "\"" + std::string(path) + "\""; }

// Unsigned 32-bit members must be JSON integers in range; no float, sign or wrap-around.
std::uint32_t get_u32(const json& v, std::string_view path) {
  // The parser stores only integers without a minus sign as unsigned, so -1 and 1.0 fail the first
  // test. 4294967296 passes it and fails the second, before the cast could turn it into 0.
  if (!v.is_number_unsigned() ||
      v.get<json::number_unsigned_t>() > std::numeric_limits<std::uint32_t>::max()) {
    throw FieldError{"invalid value for " + in_quotes(path) +
                     ": expected an unsigned 32-bit integer"};
  }
  return static_cast<std::uint32_t>(v.get<json::number_unsigned_t>());
}

// The reference points into the DOM, so callers copy the string while the DOM is alive.
const std::string& get_string(const json& v, std::string_view path) {
  if (!v.is_string())
    throw FieldError{"invalid type for " + in_quotes(path) + ": expected a string"};
  return v.get_ref<const std::string&>();
}

// `key` is looked up in this object, while `path` serves only the message, so nested members pass
// their full path. A member that is present but null passes here and is left to the type check
// that follows.
const json& require(const json& obj, const char* key, std::string_view path) {
  auto it = obj.find(key);
  if (it == obj.end()) throw FieldError{"missing key " + in_quotes(path)};
  return *it;
}

// A wrong element is reported under the path of the whole array, without its index.
std::vector<std::string> get_strings(const json& v, std::string_view path) {
  if (!v.is_array())
    throw FieldError{"invalid type for " + in_quotes(path) + ": expected an array"};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const json& e : v) out.push_back(get_string(e, path));
  return out;
}

std::map<std::string, std::string> get_string_map(const json& v, std::string_view path) {
  if (!v.is_object())
    throw FieldError{"invalid type for " + in_quotes(path) + ": expected an object"};
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v.items()) out.insert_or_assign(k, get_string(e, path));
  return out;
}

// `frames` and `hotspot` must be present. Without `frameMs` the entry keeps the default of
// StateEntry.
StateEntry get_entry(const json& v, const std::string& key) {
  const std::string path = "states." + key;
  if (!v.is_object())
    throw FieldError{"invalid type for " + in_quotes(path) + ": expected an object"};
  StateEntry e;
  e.frames = get_strings(require(v, "frames", path + ".frames"), path + ".frames");
  const json& hot = require(v, "hotspot", path + ".hotspot");
  // The size test must come before the two index reads below.
  if (!hot.is_array() || hot.size() != 2) {
    throw FieldError{"invalid value for " + in_quotes(path + ".hotspot") +
                     ": expected an array of two integers"};
  }
  e.hotspot = Hotspot{get_u32(hot[0], path + ".hotspot"), get_u32(hot[1], path + ".hotspot")};
  if (auto it = v.find("frameMs"); it != v.end()) e.frame_ms = get_u32(*it, path + ".frameMs");
  return e;
}

// `format`, `name` and `states` are required. The other members may be absent, but if given they
// must have the right type, and null is accepted only for `cover`. Members not looked up here are
// ignored.
Manifest manifest_from_json(const json& root) {
  if (!root.is_object()) throw FieldError{"expected an object"};
  Manifest m;
  m.format = get_u32(require(root, "format", "format"), "format");
  m.name = get_string(require(root, "name", "name"), "name");
  if (auto it = root.find("author"); it != root.end()) m.author = get_string(*it, "author");
  if (auto it = root.find("description"); it != root.end()) {
    m.description = get_string(*it, "description");
  }
  if (auto it = root.find("tags"); it != root.end()) m.tags = get_strings(*it, "tags");
  if (auto it = root.find("names"); it != root.end()) m.names = get_string_map(*it, "names");
  if (auto it = root.find("descriptions"); it != root.end()) {
    m.descriptions = get_string_map(*it, "descriptions");
  }
  const json& states = require(root, "states", "states");
  if (!states.is_object()) throw FieldError{"invalid type for \"states\": expected an object"};
  // State keys are taken as they are, without a check against the known roles.
  for (const auto& [k, v] : states.items()) m.states.insert_or_assign(k, get_entry(v, k));
  // Only the type of `cover` is checked; its value is not stored, so write_manifest does not write
  // it back.
  if (auto it = root.find("cover"); it != root.end() && !it->is_null() && !it->is_string()) {
    throw FieldError{"invalid type for \"cover\": expected a string or null"};
  }
  return m;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  ManifestSax sax;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &sax);
  } catch (const std::exception& ex) {
    return std::unexpected("json: " + std::string(ex.what()));
  }
  // Syntax errors and repeated keys both end up here, with their text in sax.error.
  if (!ok) return std::unexpected("json: " + sax.error);
  try {
    return manifest_from_json(sax.root);
  } catch (const FieldError& e) {
    return std::unexpected("json: " + e.text);
  }
}

// ordered_json keeps the order of insertion, so the order of these assignments is the order in the
// output.
std::string write_manifest(const Manifest& m) {
  nlohmann::ordered_json j;
  j["format"] = m.format;
  j["name"] = m.name;
  if (!m.author.empty()) j["author"] = m.author;
  if (!m.description.empty()) j["description"] = m.description;
  if (!m.tags.empty()) j["tags"] = m.tags;
  if (!m.names.empty()) j["names"] = m.names;
  if (!m.descriptions.empty()) j["descriptions"] = m.descriptions;
  nlohmann::ordered_json states = nlohmann::ordered_json::object();
  for (const auto& [key, e] : m.states) {  // std::map: sorted by key bytes
    nlohmann::ordered_json s;
    s["frames"] = e.frames;
    // Two numbers in braces become a JSON array, the form that get_entry expects.
    s["hotspot"] = {e.hotspot.x, e.hotspot.y};
    s["frameMs"] = e.frame_ms;
    states[key] = std::move(s);
  }
  j["states"] = std::move(states);
  // An indent of -1 puts everything on one line, and non-ASCII text is written unescaped. Bytes
  // that are not valid UTF-8 become U+FFFD; with the default handler dump would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace skin
