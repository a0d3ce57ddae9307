// Windows animated cursors: a RIFF "ACON" form holding .cur/.ico frames, a header, optional
// per-step rates and an optional play sequence.
#include <algorithm>
#include <limits>

#include "import/resample.h"
#include "import/riff.h"
#include "skin/decode.h"
#include "skin/resize.h"

namespace skin {
namespace {

constexpr std::size_t kMaxIcons = 512;
constexpr std::size_t kMaxValues = 512;
constexpr std::uint32_t kIconFlag = 1u;
constexpr std::uint32_t kSequenceFlag = 2u;

ImportFailure bad(std::string_view detail) {
  return ImportFailure::Message("not a valid .ani file (" + std::string(detail) + ")");
}

std::vector<std::uint32_t> values(std::span<const std::uint8_t> data) {
  const std::size_t n = std::min(data.size() / 4, kMaxValues);
  std::vector<std::uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = *riff::read_u32(data, 4 * i);
  return out;
}

std::uint32_t jiffies_to_ms(std::uint32_t jiffies) {
  const std::uint64_t ms = std::uint64_t{jiffies} * 1000 / 60;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xffffffffu));
}

}  // namespace

ImportResult<DecodedCursor> decode_ani(std::span<const std::uint8_t> data) {
  DecodeBudget budget;
  return decode_ani(data, budget);
}

ImportResult<DecodedCursor> decode_ani(std::span<const std::uint8_t> data, DecodeBudget& budget) {
  if (data.size() < 12 ||
      std::string_view(reinterpret_cast<const char*>(data.data()), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<const char*>(data.data()) + 8, 4) != "ACON") {
    return std::unexpected(bad("header"));
  }
  // A RIFF size beyond the file is cut to the file.
  const std::size_t riff_size = *riff::read_u32(data, 4);
  const std::size_t end = 8 + std::max<std::size_t>(4, std::min(riff_size, data.size() - 8));
  const auto region = data.subspan(12, end - 12);

  std::vector<std::span<const std::uint8_t>> icons;
  std::size_t icon_count = 0;  // all of them, also past the ones kept
  std::optional<std::span<const std::uint8_t>> header;
  std::optional<std::vector<std::uint32_t>> rates;
  std::optional<std::vector<std::uint32_t>> sequence;
  bool bad_list = false;

  auto top = riff::walk(region, [&](const riff::Chunk& c) {
    if (c.is("LIST") && c.data.size() >= 4 &&
        std::string_view(reinterpret_cast<const char*>(c.data.data()), 4) == "fram") {
      auto inner = riff::walk(c.data.subspan(4), [&](const riff::Chunk& icon) {
        if (icon.is("icon")) {
          ++icon_count;
          if (icons.size() <= kMaxIcons) icons.push_back(icon.data);
        }
        return true;
      });
      if (!inner) {
        bad_list = true;
        return false;
      }
    } else if (c.is("anih")) {
      header = c.data;
    } else if (c.is("rate")) {
      rates = values(c.data);
    } else if (c.is("seq ")) {
      sequence = values(c.data);
    }
    return true;
  });
  if (!top || bad_list) return std::unexpected(bad("chunk size"));

  if (!header) return std::unexpected(bad("no anih"));
  const auto frame_count = riff::read_u32(*header, 4);
  const auto step_count = riff::read_u32(*header, 8);
  const auto display_rate = riff::read_u32(*header, 28);
  const auto flags = riff::read_u32(*header, 32);
  if (!frame_count || !step_count || !display_rate || !flags) {
    return std::unexpected(bad("truncated"));
  }
  const std::uint32_t rate = *display_rate == 0 ? 1 : *display_rate;

  if ((*flags & kIconFlag) == 0) return std::unexpected(ImportFailure(ani_bitmap_error()));
  if (icon_count == 0 || icon_count > kMaxIcons || *step_count > kMaxValues) {
    return std::unexpected(bad("frame count"));
  }

  const std::size_t k = *frame_count >= 1 && *frame_count <= icon_count ? *frame_count : icon_count;

  // The play order and each step's time.
  std::vector<std::uint32_t> steps;
  if ((*flags & kSequenceFlag) && sequence) {
    for (std::uint32_t v : *sequence) {
      if (v < k) steps.push_back(v);
    }
  } else {
    for (std::uint32_t i = 0; i < k; ++i) steps.push_back(i);
  }
  std::vector<std::uint32_t> durations(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool own = rates && i < rates->size() && (*rates)[i] != 0;
    durations[i] = jiffies_to_ms(own ? (*rates)[i] : rate);
  }

  if (steps.empty()) {
    // The first icon's failure comes before the empty sequence, as when every icon is read.
    auto first = decode_ico_entry(icons[0]);
    if (!first) return std::unexpected(std::move(first.error()));
    return std::unexpected(bad("empty sequence"));
  }

  // Only the steps that survive the cut to 24 frames are built, and only the icons they show
  // (and the first, which sets the size) are decoded: an icon nobody sees costs nothing.
  const auto picked = resample_indices(steps.size());
  std::vector<std::size_t> last_use(k, std::numeric_limits<std::size_t>::max());
  for (std::size_t j = 0; j < picked.size(); ++j) last_use[steps[picked[j]]] = j;

  std::vector<std::optional<IcoEntry>> decoded(k);
  auto decode = [&](std::size_t i) -> std::optional<ImportFailure> {
    if (budget.should_stop()) return DecodeBudget::stopped_failure();
    auto entry = decode_ico_entry(icons[i]);
    if (!entry) return std::move(entry.error());
    if (!budget.spend(std::uint64_t{entry->frame.width} * entry->frame.height))
      return DecodeBudget::refusal();
    decoded[i] = std::move(*entry);
    return std::nullopt;
  };
  if (auto failed = decode(0)) return std::unexpected(std::move(*failed));
  const Frame& first = decoded[0]->frame;
  const std::uint32_t side = std::max(first.width, first.height);
  // What the kept frames will hold is known from the first icon: refused before the others.
  const std::uint64_t frame_bytes = std::uint64_t{side} * side * 4;
  if (!budget.spend(0, picked.size() * frame_bytes)) return std::unexpected(budget.refusal());
  for (std::size_t j : picked) {
    const std::uint32_t i = steps[j];
    if (decoded[i]) continue;
    if (auto failed = decode(i)) return std::unexpected(std::move(*failed));
  }

  DecodedCursor out;
  out.hotspot = decoded[0]->hotspot;
  out.frames.reserve(picked.size());
  for (std::size_t j = 0; j < picked.size(); ++j) {
    const std::uint32_t i = steps[picked[j]];
    Frame& f = decoded[i]->frame;
    if (f.width == side && f.height == side) {
      // The icon's last step takes it; earlier steps take copies.
      out.frames.push_back(last_use[i] == j ? std::move(f) : f);
      continue;
    }
    if (!budget.spend(std::uint64_t{side} * side * kResampleWork)) {
      return std::unexpected(budget.refusal());
    }
    out.frames.push_back(resize_rgba(pad_to_square(f, std::max(f.width, f.height)), side, side));
  }
  out.frame_ms = resampled_frame_ms(durations, picked.size());
  return out;
}

}  // namespace skin
