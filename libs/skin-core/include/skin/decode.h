// Decoders of single cursor and image files: .png, .gif, .cur, .ico and .ani.
// Each reads bytes only; none touches files or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skin/import_error.h"
#include "skin/model.h"
#include "skin/normalize.h"

namespace skin {

// Files above this are refused before the extension is looked at.
inline constexpr std::size_t kMaxCursorFileBytes = 33'554'432;
// At most this many frames leave any decoder.
inline constexpr std::size_t kMaxDecodedFrames = 24;

// The decoding work one file may cost, in pixels decompressed, composed or resampled: a few
// hundred milliseconds of work; a GIF of 600 frames of 2048 x 2048 that all build on each
// other needs twenty times that.
inline constexpr std::uint64_t kMaxFileDecodeWork = 128ull << 20;
// A resampled pixel (Lanczos-3 when shrinking, 10-15 ns) costs about four decompressed or
// composed ones: what a resize is charged per source pixel, beside the pixel itself.
inline constexpr std::uint64_t kResampleWork = 4;
// The RGBA bytes the frames of one pack scan may hold.
inline constexpr std::uint64_t kMaxScanDecodedBytes = 256ull << 20;

// What one decode may spend: work (see kMaxFileDecodeWork) and bytes of RGBA its frames hold.
// A pack scan hands each file what is left of its own bounds, and `stop`, which the decoders
// ask between frames. The decoders refuse before the work they can foresee, so that a costly
// file costs little.
struct DecodeBudget {
  std::uint64_t work = kMaxFileDecodeWork;
  std::uint64_t bytes = kMaxScanDecodedBytes;
  std::function<bool()> stop;
  enum class Over : std::uint8_t { kNone, kWork, kBytes };
  Over over = Over::kNone;  // what the decode was refused for, when it was
  bool stopped = false;     // set when `stop` ended it

  // Takes the work and the bytes when both are left; otherwise records which was short.
  bool spend(std::uint64_t pixels, std::uint64_t held = 0);
  // Asks `stop`, remembering a true answer.
  bool should_stop();
  // The failure of a decode refused for the budget: import.tooLarge, in bytes of RGBA.
  static ImportFailure refusal();
  // The failure of a decode that `stop` ended.
  static ImportFailure stopped_failure();
};

// Decodes one file chosen by its extension (any ASCII case). Every failure is an ImportError:
// import.tooLarge (also for a file whose decoding would cost more than the budget),
// import.archive, import.unsupported, or the file type's key with `ext`; a decode ended by
// the budget's `stop` answers generic "cancelled".
std::expected<DecodedCursor, ImportError> decode_cursor_file(std::span<const std::uint8_t> data,
                                                             std::string_view ext);
std::expected<DecodedCursor, ImportError> decode_cursor_file(std::span<const std::uint8_t> data,
                                                             std::string_view ext,
                                                             DecodeBudget& budget);

// The extension of a name's last '/' or '\' segment, A-Z lower-cased; empty when none.
std::string file_extension(std::string_view name);

// True for png, gif, cur, ico and ani.
bool is_image_ext(std::string_view name);

// One image of a .cur or .ico file: the largest usable entry, with the cursor hotspot of a
// type-2 file when it lies inside the image. Failures are Message texts.
struct IcoEntry {
  Frame frame;
  std::optional<Hotspot> hotspot;
};
ImportResult<IcoEntry> decode_ico_entry(std::span<const std::uint8_t> data);

// An animated cursor (RIFF "ACON"). Failures: Message texts, or import.aniBitmap. Only the
// icons that the kept frames show are decoded.
ImportResult<DecodedCursor> decode_ani(std::span<const std::uint8_t> data);
ImportResult<DecodedCursor> decode_ani(std::span<const std::uint8_t> data, DecodeBudget& budget);

// Cuts an animation to at most 24 evenly spread frames; frameMs keeps the total length.
struct ResampledFrames {
  std::vector<Frame> frames;
  std::uint32_t frame_ms = kDefaultFrameMs;
};
ResampledFrames resample_frames(std::vector<Frame> frames,
                                const std::vector<std::uint32_t>& durations_ms);

}  // namespace skin
