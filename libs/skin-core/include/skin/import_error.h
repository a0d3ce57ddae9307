// Import errors: the refusal record of every check and importer of the skin library,
// and the failure type that every operation of the library returns.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace skin {

// Dotted i18n keys of every import error.
namespace keys {
inline constexpr std::string_view kTooLarge = "import.tooLarge";
inline constexpr std::string_view kZipTooLarge = "import.zipTooLarge";
inline constexpr std::string_view kTooManyFiles = "import.tooManyFiles";
inline constexpr std::string_view kBadZip = "import.badZip";
inline constexpr std::string_view kArchive = "import.archive";
inline constexpr std::string_view kUnsupported = "import.unsupported";
inline constexpr std::string_view kNoCursors = "import.noCursors";
inline constexpr std::string_view kBadCape = "import.badCape";
inline constexpr std::string_view kBadAni = "import.badAni";
inline constexpr std::string_view kAniBitmap = "import.aniBitmap";
inline constexpr std::string_view kBadCur = "import.badCur";
inline constexpr std::string_view kBadImage = "import.badImage";
inline constexpr std::string_view kEmptyImage = "import.emptyImage";
inline constexpr std::string_view kNameEmpty = "skin.nameEmpty";
inline constexpr std::string_view kArrowRequired = "skin.arrowRequired";
inline constexpr std::string_view kFrameCount = "skin.frameCount";
inline constexpr std::string_view kImageSize = "skin.imageSize";
inline constexpr std::string_view kFrameShape = "skin.frameShape";
inline constexpr std::string_view kHotspot = "skin.hotspot";
inline constexpr std::string_view kBroken = "skin.broken";
inline constexpr std::string_view kNewerFormat = "skin.newerFormat";
inline constexpr std::string_view kStateEmpty = "draft.stateEmpty";
inline constexpr std::string_view kGeneric = "generic";
}  // namespace keys

struct ImportError {
  std::string key;
  std::string message;                        // complete English text, values inserted
  std::map<std::string, std::string> params;  // sorted by name

  bool operator==(const ImportError&) const = default;
};

// The failure of every operation of the skin library. Import, Message and Io are raised
// here; Cursor, Unsupported and Other are raised by the studio and cursor code sharing it.
struct ImportFailure {
  enum class Kind : std::uint8_t { kImport, kMessage, kIo, kCursor, kUnsupported, kOther };

  Kind kind = Kind::kMessage;
  ImportError error;   // kImport
  std::string text;    // the text of every other kind; for kIo the system's description
  std::error_code io;  // kIo

  ImportFailure() = default;
  // An ImportError converts implicitly, so `return std::unexpected(some_error(...))` works.
  ImportFailure(ImportError e) : kind(Kind::kImport), error(std::move(e)) {}  // NOLINT

  static ImportFailure Import(ImportError e) { return ImportFailure(std::move(e)); }
  static ImportFailure Message(std::string text) { return Text(Kind::kMessage, std::move(text)); }
  static ImportFailure Io(std::error_code ec);
  // An I/O failure described by a library rather than the system ("zip: CRC error").
  static ImportFailure Io(std::string text) { return Text(Kind::kIo, std::move(text)); }
  static ImportFailure Cursor(std::string text) { return Text(Kind::kCursor, std::move(text)); }
  static ImportFailure Unsupported(std::string text) {
    return Text(Kind::kUnsupported, std::move(text));
  }
  static ImportFailure Other(std::string text) { return Text(Kind::kOther, std::move(text)); }

  bool is_import() const { return kind == Kind::kImport; }
  // The failure's text: the message of an Import, otherwise the text.
  const std::string& what() const { return kind == Kind::kImport ? error.message : text; }

  bool operator==(const ImportFailure&) const = default;

 private:
  static ImportFailure Text(Kind k, std::string t) {
    ImportFailure f;
    f.kind = k;
    f.text = std::move(t);
    return f;
  }
};

template <class T>
using ImportResult = std::expected<T, ImportFailure>;

// Builders. Parameter values replace earlier values of the same name.
ImportError import_error(std::string_view key, std::string message);
ImportError with_param(ImportError e, std::string_view name, std::string_view value);
ImportError with_mb_param(ImportError e, std::uint64_t mb);
ImportError with_count_param(ImportError e, std::string_view name, std::uint64_t n);
// Sets `name` only when the error has none yet.
ImportError with_name_param(ImportError e, std::string_view file_name);
// The same on a failure: only an Import failure gets the name; others pass unchanged.
ImportFailure with_name_param(ImportFailure f, std::string_view file_name);

// "file is larger than {mb} MB", mb = whole MiB of the limit.
ImportError too_large_error(std::uint64_t limit_bytes);
// "the zip is too large once unpacked", mb = whole MiB of the limit.
ImportError zip_too_large_error(std::uint64_t limit_bytes);
// "more than 256 files", max "256".
ImportError too_many_files_error();
// "not a zip file: {error}".
ImportError bad_zip_error(std::string_view error);
// "archives other than .zip are not supported; extract it first", no params.
ImportError archive_error();
// "unsupported file type .{ext}", param ext.
ImportError unsupported_error(std::string_view ext);
// files: the first five of `ignored` joined by ", " (empty when none).
ImportError no_cursors_error(const std::vector<std::string>& ignored);
// The cape reader's failure text as message, no params.
ImportError bad_cape_error(std::string message);
// "not a valid .ani file ({detail})", ext "ani".
ImportError bad_ani_error(std::string_view detail);
// A decoder's failure text under a file type's key (badAni, badCur, badImage) with ext.
ImportError file_type_error(std::string_view key, std::string message, std::string_view ext);
ImportError ani_bitmap_error();
ImportError empty_image_error(std::string message);
ImportError name_empty_error();
ImportError arrow_required_error();
ImportError frame_count_error(std::uint64_t got);
ImportError image_size_error(std::uint64_t got);
ImportError frame_shape_error();
ImportError hotspot_error(std::uint64_t x, std::uint64_t y, std::uint64_t size);
ImportError skin_broken_error(std::string message);
ImportError newer_format_error(std::uint64_t format);
// "{state} is empty", param state.
ImportError state_empty_error(std::string_view state_key);

// True for 7z, gz, xz, rar, tar, tgz and bz2 (byte for byte; callers lower-case first).
bool is_other_archive(std::string_view ext);

// Any failure as an ImportError: an Import is copied, anything else becomes `generic`.
ImportError to_import_error(const ImportFailure& f);

}  // namespace skin
