/*
 * Builds the errors that an import can end with: a key, an English message and, where needed,
 * named parameters that hold numbers and names as text. The with_ helpers take an error by value
 * and return it, so a builder chains them by moving the error through. A failure of another kind,
 * such as an I/O error, is kept apart and becomes an error of this form only in the last step.
 */
#include "skin/import_error.h"

#include <array>
#include <string>

namespace skin {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// Sets both the code and its text; to_import_error later uses the text as the message and as
// `detail`. The `error` member keeps its default.
ImportFailure ImportFailure::Io(std::error_code ec) {
  ImportFailure f;
  f.kind = Kind::kIo;
  f.io = ec;
  f.text = ec.message();
  return f;
}

ImportError import_error(std::string_view key, std::string message) {
  ImportError e;
  e.key = std::string(key);
  e.message = std::move(message);
  return e;
}

// A value already stored under this name is replaced.
ImportError with_param(ImportError e, std::string_view name, std::string_view value) {
  e.params.insert_or_assign(std::string(name), std::string(value));
  return e;
}

ImportError with_mb_param(ImportError e, std::uint64_t mb) {
  return with_param(std::move(e), "mb", decimal(mb));
}

ImportError with_count_param(ImportError e, std::string_view name, std::uint64_t n) {
  return with_param(std::move(e), name, decimal(n));
}

// Unlike with_param, this keeps a name that is already there. When an inner call has named the
// file and an outer one adds its own name, the inner one stays.
ImportError with_name_param(ImportError e, std::string_view file_name) {
  if (!e.params.contains("name")) e.params.emplace("name", std::string(file_name));
  return e;
}

// Failures of other kinds come back unchanged, without a file name.
ImportFailure with_name_param(ImportFailure f, std::string_view file_name) {
  if (f.kind == ImportFailure::Kind::kImport)
    f.error = with_name_param(std::move(f.error), file_name);
  return f;
}

// The division rounds down, so the message is exact only for whole multiples of 1,048,576: a limit
// of 1,572,864 bytes would read as 1 MB.
ImportError too_large_error(std::uint64_t limit_bytes) {
  const std::uint64_t mb = limit_bytes / kMiB;
  return with_mb_param(import_error(keys::kTooLarge, "file is larger than " + decimal(mb) + " MB"),
                       mb);
}

ImportError zip_too_large_error(std::uint64_t limit_bytes) {
  return with_mb_param(import_error(keys::kZipTooLarge, "the zip is too large once unpacked"),
                       limit_bytes / kMiB);
}

ImportError too_many_files_error() {
  // The limit stands in the message and in `max`, so the two have to change together.
  return with_count_param(import_error(keys::kTooManyFiles, "more than 256 files"), "max", 256);
}

ImportError bad_zip_error(std::string_view error) {
  return import_error(keys::kBadZip, "not a zip file: " + std::string(error));
}

ImportError archive_error() {
  return import_error(keys::kArchive,
                      "archives other than .zip are not supported; extract it first");
}

// `ext` comes without its dot; the message adds one.
ImportError unsupported_error(std::string_view ext) {
  return with_param(import_error(keys::kUnsupported, "unsupported file type ." + std::string(ext)),
                    "ext", ext);
}

// Names at most the first five ignored files, joined by ", ". With an empty list the `files`
// parameter is still present, but empty.
ImportError no_cursors_error(const std::vector<std::string>& ignored) {
  std::string files;
  for (std::size_t i = 0; i < ignored.size() && i < 5; ++i) {
    if (i > 0) files += ", ";
    files += ignored[i];
  }
  return with_param(
      import_error(keys::kNoCursors, "no cursor files (.cur / .ani / .png / .gif / .cape) found"),
      "files", files);
}

ImportError bad_cape_error(std::string message) {
  return import_error(keys::kBadCape, std::move(message));
}

// Goes through file_type_error, so the error also carries `ext` with the value "ani".
ImportError bad_ani_error(std::string_view detail) {
  return file_type_error(keys::kBadAni, "not a valid .ani file (" + std::string(detail) + ")",
                         "ani");
}

ImportError file_type_error(std::string_view key, std::string message, std::string_view ext) {
  return with_param(import_error(key, std::move(message)), "ext", ext);
}

ImportError ani_bitmap_error() {
  return import_error(keys::kAniBitmap, "this .ani stores raw bitmaps, which is not supported");
}

ImportError empty_image_error(std::string message) {
  return import_error(keys::kEmptyImage, std::move(message));
}

ImportError name_empty_error() { return import_error(keys::kNameEmpty, "name is empty"); }

ImportError arrow_required_error() {
  return import_error(keys::kArrowRequired, "the normal (arrow) cursor is required");
}

// The 24 is written out in both the message and `max`, while validate_state tests against
// kMaxFrames; a new limit has to reach all three. For 30 frames the parameters are max "24" and
// got "30".
ImportError frame_count_error(std::uint64_t got) {
  auto e = import_error(keys::kFrameCount, "frame count must be 1–24, got " + decimal(got));
  e = with_count_param(std::move(e), "max", 24);
  return with_count_param(std::move(e), "got", got);
}

// Here too the bounds are literals, kept apart from the kMinSide and kMaxSide that validate_state
// uses.
ImportError image_size_error(std::uint64_t got) {
  auto e =
      import_error(keys::kImageSize, "image size must be 16–256px, got " + decimal(got) + "px");
  e = with_count_param(std::move(e), "min", 16);
  e = with_count_param(std::move(e), "max", 256);
  return with_count_param(std::move(e), "got", got);
}

ImportError frame_shape_error() {
  return import_error(keys::kFrameShape, "all frames must be the same square size");
}

// The numbers appear only in the message, with no parameters. Valid coordinates run from 0 to size
// - 1, so (32, 5) lies outside a 32px image.
ImportError hotspot_error(std::uint64_t x, std::uint64_t y, std::uint64_t size) {
  return import_error(keys::kHotspot, "hotspot (" + decimal(x) + ", " + decimal(y) +
                                          ") is outside the " + decimal(size) + "px image");
}

ImportError skin_broken_error(std::string message) {
  return import_error(keys::kBroken, std::move(message));
}

ImportError newer_format_error(std::uint64_t format) {
  return import_error(keys::kNewerFormat, "this skin needs a newer version of the app (format " +
                                              decimal(format) + ")");
}

ImportError state_empty_error(std::string_view state_key) {
  return with_param(import_error(keys::kStateEmpty, std::string(state_key) + " is empty"), "state",
                    state_key);
}

// The comparison is exact, so the extension must arrive in lower case and without a dot: "7z"
// matches, "7Z" and ".7z" do not.
bool is_other_archive(std::string_view ext) {
  static constexpr std::array<std::string_view, 7> kOthers = {"7z",  "gz",  "xz", "rar",
                                                              "tar", "tgz", "bz2"};
  for (auto o : kOthers) {
    if (o == ext) return true;
  }
  return false;
}

// An import error keeps its own key and parameters. Any other kind gets the generic key, with its
// text as both message and `detail`.
ImportError to_import_error(const ImportFailure& f) {
  if (f.kind == ImportFailure::Kind::kImport) return f.error;
  return with_param(import_error(keys::kGeneric, f.text), "detail", f.text);
}

}  // namespace skin
