// The choice of decoder for one cursor file, and the rules every decoder shares.
#include "skin/decode.h"

#include <algorithm>

#include "import/ascii.h"
#include "import/formats.h"
#include "import/resample.h"

namespace skin {

// Spreads at most kMaxDecodedFrames indices evenly over n frames. Because count never exceeds n,
// the indices rise strictly and stay below n. With a cap of 24, 60 frames give 0, 2, 5, 7 and so
// on up to 57; a shorter list is kept whole. For n of 0 the loop never runs, so nothing is divided
// by zero.
std::vector<std::size_t> resample_indices(std::size_t n) {
  const std::size_t count = std::min(n, kMaxDecodedFrames);
  std::vector<std::size_t> picked(count);
  for (std::size_t j = 0; j < count; ++j) picked[j] = j * n / count;
  return picked;
}

// Takes the durations of all source frames but the count of kept ones, so the animation keeps its
// total length: 48 frames of 50 ms cut to 24 play at 2400 / 24 = 100 ms each. The division rounds
// down.
std::uint32_t resampled_frame_ms(const std::vector<std::uint32_t>& durations_ms,
                                 std::size_t count) {
  if (count == 0) return kDefaultFrameMs;
  std::uint64_t total = 0;  // 2^32 durations of 2^32 ms cannot overflow 64 bits
  for (std::uint32_t d : durations_ms) total += d;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total / count, 0xffffffffu));
}

ResampledFrames resample_frames(std::vector<Frame> frames,
                                const std::vector<std::uint32_t>& durations_ms) {
  const auto picked = resample_indices(frames.size());
  ResampledFrames out;
  out.frame_ms = resampled_frame_ms(durations_ms, picked.size());
  out.frames.reserve(picked.size());
  // Indices rise strictly, so each frame can be moved out once.
  for (std::size_t i : picked) out.frames.push_back(std::move(frames[i]));
  return out;
}

std::string file_extension(std::string_view name) {
  const std::string_view segment = text::after_last_separator(name);
  // Searching only the last path segment keeps a dot in a folder name from counting. A trailing
  // dot gives an empty extension, and ".png" gives "png".
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return {};
  return text::ascii_lower(segment.substr(dot + 1));
}

bool is_image_ext(std::string_view name) {
  const std::string ext = file_extension(name);
  return ext == "png" || ext == "gif" || ext == "cur" || ext == "ico" || ext == "ani";
}

bool DecodeBudget::spend(std::uint64_t pixels, std::uint64_t held) {
  // Both limits are tested before either is reduced, so the unsigned subtractions cannot wrap and
  // a refused request takes nothing. If both are exceeded, the work limit is the one recorded.
  if (pixels > work || held > bytes) {
    over = pixels > work ? Over::kWork : Over::kBytes;
    return false;
  }
  work -= pixels;
  bytes -= held;
  return true;
}

bool DecodeBudget::should_stop() {
  // Once the callback has answered true it is not asked again, and the flag stays set for callers
  // to tell a cancelled decode from a bad file.
  if (!stopped && stop && stop()) stopped = true;
  return stopped;
}

ImportFailure DecodeBudget::refusal() { return too_large_error(kMaxFileDecodeWork * 4); }

ImportFailure DecodeBudget::stopped_failure() { return ImportFailure::Other("cancelled"); }

std::expected<DecodedCursor, ImportError> decode_cursor_file(std::span<const std::uint8_t> data,
                                                             std::string_view ext) {
  // Each call starts with a fresh budget; pass one to the other overload to share it between
  // files.
  DecodeBudget budget;
  return decode_cursor_file(data, ext, budget);
}

std::expected<DecodedCursor, ImportError> decode_cursor_file(std::span<const std::uint8_t> data,
                                                             std::string_view ext_in,
                                                             DecodeBudget& budget) {
  if (data.size() > kMaxCursorFileBytes) {
    return std::unexpected(too_large_error(kMaxCursorFileBytes));
  }
  const std::string ext = text::ascii_lower(ext_in);

  ImportResult<DecodedCursor> decoded;
  std::string_view key;
  if (ext == "png") {
    decoded = decode_png_file(data, budget);
    key = keys::kBadImage;
  } else if (ext == "gif") {
    decoded = decode_gif_file(data, budget);
    key = keys::kBadImage;
  } else if (ext == "cur" || ext == "ico") {
    auto entry = decode_ico_entry(data);
    // One image of at most 1024 x 1024: counted once it is decoded.
    const std::uint64_t px = entry ? std::uint64_t{entry->frame.width} * entry->frame.height : 0;
    if (entry && !budget.spend(px, px * 4)) {
      decoded = std::unexpected(budget.refusal());
    } else if (entry) {
      DecodedCursor c;
      c.frames.push_back(std::move(entry->frame));
      c.hotspot = entry->hotspot;
      c.frame_ms = kDefaultFrameMs;
      decoded = std::move(c);
    } else {
      decoded = std::unexpected(std::move(entry.error()));
    }
    key = keys::kBadCur;
  } else if (ext == "ani") {
    decoded = decode_ani(data, budget);
    key = keys::kBadAni;
  } else if (is_other_archive(ext)) {
    return std::unexpected(archive_error());
  } else {
    return std::unexpected(unsupported_error(ext));
  }

  if (decoded) return std::move(*decoded);
  // Tested before the failure is examined, so that a cancelled decode is not reported as a damaged
  // file.
  if (budget.stopped) return std::unexpected(to_import_error(DecodeBudget::stopped_failure()));
  ImportFailure& f = decoded.error();
  // A failure that already holds an ImportError passes unchanged; any other has its text wrapped
  // with the key chosen above.
  if (f.is_import()) return std::unexpected(std::move(f.error));
  return std::unexpected(file_type_error(key, f.what(), ext));
}

}  // namespace skin
