// macOS cursor sets: a property list of cursors, each a PNG strip of frames stacked top to
// bottom at one or more resolutions.
#include "skin/cape.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "import/codecs.h"
#include "import/plist_limits.h"
#include "import/resample.h"
#include "model_text.h"
#include "ordered_jobs.h"
#include "skin/decode.h"
#include "skin/normalize.h"
#include "skin/png.h"

namespace skin {
namespace {

constexpr std::uint32_t kMaxRepresentationSide = 262'144;
constexpr std::uint64_t kRepresentationMemory = 67'108'864;
constexpr double kMaxFrameCount = 512;
constexpr double kDefaultPointsWide = 25;
constexpr std::string_view kNamePrefix = "quillon.cursorsName.";
constexpr std::string_view kDefaultName = "Imported";

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

ImportError bad(std::string text) { return bad_cape_error(std::move(text)); }

// A real as it is, an integer when it fits a signed 64-bit value; anything else is absent.
// This libplist keeps integers as 64-bit patterns, so larger unsigned values read as negative.
std::optional<double> plist_number(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return static_cast<double>(static_cast<std::int64_t>(v));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> plist_string(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t len = 0;
  const char* s = plist_get_string_ptr(node, &len);
  if (!s) return std::string();
  return std::string(s, static_cast<std::size_t>(len));
}

// A non-negative product truncated to a whole number; NaN and negatives give 0.
std::uint64_t whole_non_negative(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint32_t frame_duration_ms(plist_t node) {
  if (!node) return kDefaultFrameMs;
  const auto seconds = plist_number(node);
  if (!seconds || std::isnan(*seconds)) return 0;
  const double ms = std::round(*seconds * 1000.0);  // half away from zero
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return 0xffffffffu;
  return static_cast<std::uint32_t>(ms);
}

// What one cursor entry of the property list says, read before any image is decoded so
// that the decoding can run on several threads without touching the property list.
struct CursorEntry {
  std::uint32_t frame_count = 1;
  std::vector<std::span<const std::uint8_t>> representations;
  double points_wide = kDefaultPointsWide;
  double hotspot_x = 0;
  double hotspot_y = 0;
  std::uint32_t frame_ms = kDefaultFrameMs;
};

CursorEntry read_entry(plist_t cursor) {
  CursorEntry e;
  if (auto count = plist_number(plist_dict_get_item(cursor, "FrameCount"));
      count && !std::isnan(*count)) {
    e.frame_count = static_cast<std::uint32_t>(std::clamp(*count, 1.0, kMaxFrameCount));
  }
  plist_t reps = plist_dict_get_item(cursor, "Representations");
  if (reps && plist_get_node_type(reps) == PLIST_ARRAY) {
    const std::uint32_t n = plist_array_get_size(reps);
    for (std::uint32_t i = 0; i < n; ++i) {
      plist_t item = plist_array_get_item(reps, i);
      if (!item || plist_get_node_type(item) != PLIST_DATA) continue;
      std::uint64_t len = 0;
      const char* bytes = plist_get_data_ptr(item, &len);
      if (!bytes) continue;
      e.representations.emplace_back(reinterpret_cast<const std::uint8_t*>(bytes),
                                     static_cast<std::size_t>(len));
    }
  }
  if (auto p = plist_number(plist_dict_get_item(cursor, "PointsWide")); p && *p > 0) {
    e.points_wide = *p;
  }
  e.hotspot_x = plist_number(plist_dict_get_item(cursor, "HotSpotX")).value_or(0.0);
  e.hotspot_y = plist_number(plist_dict_get_item(cursor, "HotSpotY")).value_or(0.0);
  e.frame_ms = frame_duration_ms(plist_dict_get_item(cursor, "FrameDuration"));
  return e;
}

// The widest decodable representation, the first among equal widths. The widths are read
// from the headers first so that only the one kept is normally decoded; a PNG without a
// readable header cannot be decoded either.
std::optional<Frame> widest_representation(const CursorEntry& e) {
  struct Candidate {
    std::size_t index;
    std::uint32_t width;
  };
  std::vector<Candidate> order;
  for (std::size_t i = 0; i < e.representations.size(); ++i) {
    if (auto size = codec::png_size(e.representations[i])) order.push_back({i, size->width});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Candidate& a, const Candidate& b) { return a.width > b.width; });
  for (const Candidate& c : order) {
    auto image = decode_image_limited(e.representations[c.index], kMaxRepresentationSide,
                                      kRepresentationMemory);
    if (image) return std::move(*image);
  }
  return std::nullopt;
}

// One cursor entry as a decoded cursor; none when the entry is to be skipped.
std::optional<DecodedCursor> read_cursor(const CursorEntry& e) {
  const std::uint32_t n = e.frame_count;
  auto image = widest_representation(e);
  if (!image) return std::nullopt;
  const std::uint32_t w = image->width;
  const std::uint32_t total_h = image->height;
  if (n > total_h) return std::nullopt;
  const std::uint32_t h = total_h / n;

  // Only the frames that survive the cut to 24 are copied out of the strip.
  const auto picked = resample_indices(n);
  DecodedCursor out;
  out.frames.reserve(picked.size());
  const std::size_t frame_bytes = std::size_t{w} * h * 4;
  for (std::size_t i : picked) {
    Frame f;
    f.width = w;
    f.height = h;
    const auto begin = image->pixels.begin() + static_cast<std::ptrdiff_t>(frame_bytes * i);
    f.pixels.assign(begin, begin + static_cast<std::ptrdiff_t>(frame_bytes));
    out.frames.push_back(std::move(f));
  }
  image.reset();

  const double scale = static_cast<double>(w) / e.points_wide;
  const std::uint64_t x = whole_non_negative(e.hotspot_x * scale);
  const std::uint64_t y = whole_non_negative(e.hotspot_y * scale);
  if (x < w && y < h) {
    out.hotspot = Hotspot{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  }
  out.frame_ms = resampled_frame_ms(std::vector<std::uint32_t>(n, e.frame_ms), picked.size());
  return out;
}

std::optional<CursorRole> role_of_identifier(std::string_view id) {
  for (const MacKey& k : load_mac_keys()) {
    if (k.key_value == id) return k.role;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Skin, ImportError> read_cape(std::span<const std::uint8_t> data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(bad("plist: the data is too large"));
  }
  if (auto breach = plist_limit_breach(data)) return std::unexpected(bad("plist: " + *breach));
  plist_t raw = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(data.data()),
                    static_cast<std::uint32_t>(data.size()), &raw);
  PlistPtr root(raw);
  if (!root) {
    const bool binary =
        data.size() >= 8 &&
        std::string_view(reinterpret_cast<const char*>(data.data()), 8) == "bplist00";
    return std::unexpected(bad(binary ? "plist: the binary property list is malformed"
                                      : "plist: not an XML or binary property list"));
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::unexpected(bad("not a cape file"));
  plist_t cursors = plist_dict_get_item(root.get(), "Cursors");
  if (!cursors || plist_get_node_type(cursors) != PLIST_DICT) {
    return std::unexpected(bad("cape has no cursors"));
  }

  Skin skin;
  std::string name =
      plist_string(plist_dict_get_item(root.get(), "CapeName")).value_or(std::string(kDefaultName));
  std::string_view rest = name;
  while (rest.starts_with(kNamePrefix)) rest.remove_prefix(kNamePrefix.size());
  skin.name = std::string(rest);
  skin.author = plist_string(plist_dict_get_item(root.get(), "Author")).value_or("");

  // The entries of each role in the list's order; the first that decodes plays the role.
  struct RoleEntries {
    CursorRole role;
    std::vector<std::pair<std::size_t, CursorEntry>> entries;  // position in the list, entry
  };
  std::vector<RoleEntries> roles;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(cursors, &it);
  for (std::size_t position = 0;; ++position) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(cursors, it, &key, &value);
    if (!key) break;
    const std::string id(key);
    std::free(key);
    if (!value) continue;
    const auto role = role_of_identifier(id);
    if (!role || plist_get_node_type(value) != PLIST_DICT) continue;
    auto found = std::find_if(roles.begin(), roles.end(),
                              [&](const RoleEntries& r) { return r.role == *role; });
    if (found == roles.end()) found = roles.insert(roles.end(), RoleEntries{*role, {}});
    found->entries.emplace_back(position, read_entry(value));
  }
  std::free(it);

  // Roles are decoded and normalised side by side, a few at a time since each may hold a
  // large image; the outcome is that of reading the list in order: the first failing
  // entry (by its place in the list) decides the error.
  struct Outcome {
    std::size_t position = 0;
    std::optional<ImportResult<StateData>> state;
  };
  std::vector<Outcome> outcomes(roles.size());
  // The roles with the most pixels start first, so that a long animation does not start
  // last and hold up the whole read.
  std::vector<std::size_t> order(roles.size());
  std::vector<std::uint64_t> work(roles.size(), 0);
  for (std::size_t r = 0; r < roles.size(); ++r) {
    order[r] = r;
    const CursorEntry& first = roles[r].entries.front().second;
    for (const auto& rep : first.representations) {
      if (auto size = codec::png_size(rep)) {
        work[r] = std::max(work[r], std::uint64_t{size->width} * size->height);
      }
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
  constexpr unsigned kMaxCapeThreads = 4;
  detail::run_ordered(roles.size(), std::min(kMaxCapeThreads, detail::job_threads(roles.size())),
                      [&](std::size_t i) {
                        const std::size_t r = order[i];
                        for (const auto& [position, entry] : roles[r].entries) {
                          auto decoded = read_cursor(entry);
                          if (!decoded) continue;
                          outcomes[r].position = position;
                          outcomes[r].state = normalize_state(std::move(*decoded), roles[r].role);
                          break;
                        }
                        return true;
                      });
  std::vector<std::size_t> by_position;
  for (std::size_t r = 0; r < roles.size(); ++r)
    if (outcomes[r].state) by_position.push_back(r);
  std::sort(by_position.begin(), by_position.end(), [&](std::size_t a, std::size_t b) {
    return outcomes[a].position < outcomes[b].position;
  });
  for (std::size_t r : by_position) {
    auto& state = *outcomes[r].state;
    if (!state) {
      if (state.error().is_import()) return std::unexpected(std::move(state.error().error));
      return std::unexpected(bad(state.error().what()));
    }
    skin.states.emplace(roles[r].role, std::move(*state));
  }

  if (text::trim_white(skin.name).empty()) skin.name = std::string(kDefaultName);
  if (auto ok = validate_skin(skin); !ok) return std::unexpected(std::move(ok.error()));
  return skin;
}

}  // namespace skin
