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

  // Only the steps that survive the cut to 24 frames are built; all K icons are still
  // decoded, since any of them failing fails the file.
  const auto picked = resample_indices(steps.size());
  std::vector<bool> needed(k, false);
  needed[0] = true;
  for (std::size_t j : picked) needed[steps[j]] = true;

  std::vector<std::optional<IcoEntry>> decoded(k);
  for (std::size_t i = 0; i < k; ++i) {
    auto entry = decode_ico_entry(icons[i]);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (needed[i]) decoded[i] = std::move(*entry);
  }
  if (steps.empty()) return std::unexpected(bad("empty sequence"));

  const Frame& first = decoded[0]->frame;
  const std::uint32_t side = std::max(first.width, first.height);
  auto step_frame = [&](std::uint32_t index) {
    const Frame& f = decoded[index]->frame;
    if (f.width == side && f.height == side) return f;
    return resize_rgba(pad_to_square(f, std::max(f.width, f.height)), side, side);
  };

  DecodedCursor out;
  out.hotspot = decoded[0]->hotspot;
  out.frames.reserve(picked.size());
  for (std::size_t j : picked) out.frames.push_back(step_frame(steps[j]));
  out.frame_ms = resampled_frame_ms(durations, picked.size());
  return out;
}

}  // namespace skin
