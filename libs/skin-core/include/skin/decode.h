// Decoders of single cursor and image files: .png, .gif, .cur, .ico and .ani.
// Each reads bytes only; none touches files or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// Decodes one file chosen by its extension (any ASCII case). Every failure is an ImportError:
// import.tooLarge, import.archive, import.unsupported, or the file type's key with `ext`.
std::expected<DecodedCursor, ImportError> decode_cursor_file(std::span<const std::uint8_t> data,
                                                             std::string_view ext);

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

// An animated cursor (RIFF "ACON"). Failures: Message texts, or import.aniBitmap.
ImportResult<DecodedCursor> decode_ani(std::span<const std::uint8_t> data);

// Cuts an animation to at most 24 evenly spread frames; frameMs keeps the total length.
struct ResampledFrames {
  std::vector<Frame> frames;
  std::uint32_t frame_ms = kDefaultFrameMs;
};
ResampledFrames resample_frames(std::vector<Frame> frames,
                                const std::vector<std::uint32_t>& durations_ms);

}  // namespace skin
