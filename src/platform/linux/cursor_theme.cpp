/*
 * Builds an Xcursor theme folder from decoded cursor images. decode_cursor_state turns file bytes
 * into a state; write_theme takes the states by role and has write_cursor_file write one file for
 * each, with the images scaled by cursor_at_size and converted pixel by pixel. The folder is
 * assembled under a temporary name and renamed into place last. Its index.theme carries a
 * fingerprint, so that theme_fingerprint and written_fingerprint can be compared to see whether a
 * theme on disk matches its sources. remove_generated_themes tells generated folders from others
 * by the name prefixes used here.
 */
#include "platform/linux/cursor_theme.h"

#include <X11/Xcursor/Xcursor.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "ql/fs.h"
#include "skin/decode.h"
#include "skin/normalize.h"
#include "skin/resize.h"

namespace app::platform {

namespace fs = std::filesystem;
using skin::CursorRole;

// The first name of a role becomes the real file and the others become links beside it, so a name
// must not appear twice: creating the second link would fail, and the whole theme with it.
const std::vector<XCursorRole>& x_cursor_roles() {
  // The X core names first (the file), then what GTK, Qt, Firefox, Chromium and CSS ask for.
  static const std::vector<XCursorRole> roles = {
      {"Arrow",
       CursorRole::kArrow,
       {"left_ptr", "default", "arrow", "top_left_arrow", "left_arrow"}},
      {"Help", CursorRole::kHelp, {"question_arrow", "help", "whats_this", "left_ptr_help"}},
      {"AppStarting", CursorRole::kAppStarting, {"left_ptr_watch", "progress", "half-busy"}},
      {"Wait", CursorRole::kWait, {"watch", "wait"}},
      {"Crosshair", CursorRole::kCrosshair, {"crosshair", "cross", "tcross"}},
      {"IBeam", CursorRole::kIbeam, {"xterm", "text", "ibeam"}},
      {"NWPen", CursorRole::kPen, {"pencil"}},
      {"No", CursorRole::kNo, {"crossed_circle", "not-allowed", "no-drop", "forbidden"}},
      {"SizeNS",
       CursorRole::kNs,
       {"sb_v_double_arrow", "ns-resize", "n-resize", "s-resize", "size_ver", "v_double_arrow",
        "double_arrow", "top_side", "bottom_side", "row-resize"}},
      {"SizeWE",
       CursorRole::kWe,
       {"sb_h_double_arrow", "ew-resize", "e-resize", "w-resize", "size_hor", "h_double_arrow",
        "left_side", "right_side", "col-resize"}},
      {"SizeNWSE",
       CursorRole::kNwse,
       {"bd_double_arrow", "nwse-resize", "nw-resize", "se-resize", "size_fdiag", "top_left_corner",
        "bottom_right_corner"}},
      {"SizeNESW",
       CursorRole::kNesw,
       {"fd_double_arrow", "nesw-resize", "ne-resize", "sw-resize", "size_bdiag",
        "top_right_corner", "bottom_left_corner"}},
      {"SizeAll", CursorRole::kMove, {"fleur", "move", "all-scroll", "size_all"}},
      {"UpArrow", CursorRole::kUp, {"center_ptr", "up-arrow"}},
      {"Hand", CursorRole::kHand, {"hand2", "pointer", "pointing_hand", "hand1", "hand"}},
  };
  return roles;
}

std::vector<std::uint32_t> theme_sizes(std::uint32_t base) {
  // A base of 48 is already in the list and leaves six sizes; 40 gives 24, 32, 40, 48, 64, 96,
  // 128. unique drops only neighbouring repeats, so the sort has to come first.
  std::vector<std::uint32_t> sizes{24, 32, 48, 64, 96, 128, base};
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

std::uint32_t premultiplied_argb(const std::uint8_t* p) {
  const std::uint32_t a = p[3];
  // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 =
  // 100. Alpha 0 gives 0 and alpha 255 keeps the colour, so no result exceeds the alpha.
  auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  // The input is four bytes in the order red, green, blue, alpha; the result is one number with
  // alpha in its top byte, whatever the machine's byte order.
  return (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
}

SizedCursor cursor_at_size(const skin::StateData& state, std::uint32_t size) {
  SizedCursor out;
  out.size = size;
  out.frame_ms = state.frame_ms;
  // The first frame's width stands for both sides of every frame, so the frames are taken to be
  // square and of one size.
  const std::uint32_t side = state.frames.empty() ? size : state.frames.front().width;
  for (const auto& f : state.frames) out.frames.push_back(skin::resize_rgba(f, size, size));
  // The hotspot keeps its place on the image: the centre of its pixel, scaled.
  auto scale = [&](std::uint32_t v) {
    // Hotspot 10 of a 32-pixel image at size 48: 10.5 * 48 / 32 = 15.75, so pixel 15. The min
    // below keeps a hotspot on or past the edge inside the image.
    const double s = std::floor((v + 0.5) * size / std::max<std::uint32_t>(side, 1));
    return static_cast<std::uint32_t>(std::min<double>(size - 1, s));
  };
  out.hotspot = {scale(state.hotspot.x), scale(state.hotspot.y)};
  return out;
}

std::expected<skin::StateData, std::string> decode_cursor_state(std::string_view bytes,
                                                                const fs::path& file,
                                                                CursorRole role) {
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  // The bytes are viewed, not copied, for this call, and the extension of the file's name tells
  // the decoder which format to expect.
  auto decoded = skin::decode_cursor_file(data, skin::file_extension(file.filename().string()));
  if (!decoded) return std::unexpected(file.string() + ": " + decoded.error().message);
  auto state = skin::normalize_state(std::move(*decoded), role);
  if (!state) return std::unexpected(file.string() + ": " + state.error().what());
  return std::move(*state);
}

namespace {

// FNV-1a, 64 bits: stable across builds, enough to tell one set of files from another.
struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  // Each string is closed by a separator step, so that "ab", "c" and "a", "bc" are hashed as
  // different input.
  void add(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xff;  // a separator no text byte sequence repeats
    h *= 1099511628211ull;
  }
};

// write_theme writes this key and written_fingerprint searches for it. With another key, themes
// already on disk would seem to have no fingerprint.
constexpr std::string_view kFingerprintKey = "X-Lumetto-Source=";
// The leading dot keeps a folder that is still being built from matching is_generated_theme.
constexpr std::string_view kTempPrefix = ".lumetto-tmp-";

}  // namespace

std::string theme_fingerprint(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::vector<std::uint32_t>& sizes, std::string_view inherits) {
  // Order counts: the same files listed in another order give another fingerprint.
  Fnv f;
  f.add(inherits);
  for (const auto& [name, content] : files) {
    f.add(name);
    f.add(content);
  }
  for (auto s : sizes) f.add(std::to_string(s));
  // Sixteen hex digits, padded with zeros, and the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(f.h));
  return hex;
}

std::string written_fingerprint(const fs::path& theme_dir) {
  auto text = ql::read_file(theme_dir / "index.theme", 1 << 16);
  if (!text) return {};
  auto at = text->find(kFingerprintKey);
  if (at == std::string::npos) return {};
  auto end = text->find('\n', at);
  // The value runs to the end of its line, or to the end of the text when no newline follows.
  return text->substr(at + kFingerprintKey.size(), end == std::string::npos
                                                       ? std::string::npos
                                                       : end - at - kFingerprintKey.size());
}

std::error_code write_cursor_file(const fs::path& file, const skin::StateData& state,
                                  std::span<const std::uint32_t> sizes) {
  // One image for each size and frame: 7 sizes of a 10-frame cursor make 70. The list is created
  // with room for just that many, so the loops below must not add more.
  const int count = static_cast<int>(sizes.size() * state.frames.size());
  XcursorImages* images = XcursorImagesCreate(count);
  if (!images) return std::make_error_code(std::errc::not_enough_memory);
  for (auto size : sizes) {
    const SizedCursor sized = cursor_at_size(state, size);
    for (const auto& frame : sized.frames) {
      XcursorImage* img = XcursorImageCreate(static_cast<int>(size), static_cast<int>(size));
      if (!img) {
        XcursorImagesDestroy(images);
        return std::make_error_code(std::errc::not_enough_memory);
      }
      // The nominal size is what the library picks images by. Images that share it form the
      // animation, in the order they are added here.
      img->size = size;
      img->xhot = sized.hotspot.x;
      img->yhot = sized.hotspot.y;
      img->delay = sized.frame_ms;
      for (std::size_t i = 0; i < static_cast<std::size_t>(size) * size; ++i)
        img->pixels[i] = premultiplied_argb(&frame.pixels[i * 4]);
      // From here the list owns the image, so XcursorImagesDestroy frees it on the error path and
      // on the normal one. nimage starts at 0 and counts the filled slots.
      images->images[images->nimage++] = img;
    }
  }
  const bool ok = XcursorFilenameSaveImages(file.c_str(), images);
  XcursorImagesDestroy(images);
  if (!ok) return std::make_error_code(std::errc::io_error);
  return {};
}

bool is_generated_theme(std::string_view name) { return name.starts_with("lumetto-"); }

// "abc-12-34" loses only "-34", and "abc-" keeps its dash because no digits follow it. Other
// characters than ASCII letters, digits, '-' and '_' are then dropped, and when nothing is left
// the id is "skin".
std::string skin_id_of_folder(std::string_view folder) {
  std::string id(folder);
  // Pack folders end in '-' and the install time in milliseconds.
  if (auto dash = id.rfind('-'); dash != std::string::npos && dash + 1 < id.size() &&
                                 std::all_of(id.begin() + static_cast<long>(dash) + 1, id.end(),
                                             [](char c) { return c >= '0' && c <= '9'; }))
    id.resize(dash);
  std::erase_if(id, [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '_');
  });
  return id.empty() ? "skin" : id;
}

std::error_code write_theme(const fs::path& icons, const ThemeSource& source) {
  static std::atomic<unsigned> serial{0};
  std::error_code ec;
  fs::create_directories(icons, ec);
  if (ec) return ec;
  // The process id keeps two programs apart and the serial two calls within one. The folder lies
  // beside the target because a rename cannot cross file systems.
  const fs::path tmp = icons / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                                std::to_string(serial++));
  // An earlier process with the same id may have left a folder of this name.
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp / "cursors", ec);
  if (ec) return ec;
  auto fail = [&](std::error_code e) {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return e;
  };
  // Each role's file is resized and written on a thread of its own: the apply waits for them.
  const fs::path dir = tmp / "cursors";
  std::vector<std::future<std::error_code>> files;
  for (const auto& role : x_cursor_roles()) {
    auto it = source.states.find(role.role);
    if (it == source.states.end()) continue;
    // The threads borrow source and its states by reference. That holds because every future is
    // waited for before the function returns, and each thread writes a file of its own.
    files.push_back(std::async(std::launch::async,
                               [&, file = dir / std::string(role.names[0]), state = &it->second] {
                                 return write_cursor_file(file, *state, source.sizes);
                               }));
    // Aliases are links, as installed themes have them.
    for (std::size_t i = 1; i < role.names.size() && !ec; ++i)
      fs::create_symlink(std::string(role.names[0]), dir / std::string(role.names[i]), ec);
  }
  // All results are collected before an error is acted on, since fail deletes the folder the
  // threads write into. The first write error is the one reported.
  std::error_code written;
  for (auto& f : files)
    if (auto e = f.get(); e && !written) written = e;
  if (ec) return fail(ec);
  if (written) return fail(written);
  std::string index =
      "[Icon Theme]\nName=" + source.name + "\nComment=The cursors of the skin Lumetto applied\n";
  if (!source.inherits.empty()) index += "Inherits=" + source.inherits + "\n";
  index += std::string(kFingerprintKey) + source.fingerprint + "\n";
  if (auto e = ql::write_file_atomic(tmp / "index.theme", index, 0644)) return fail(e);
  fs::permissions(tmp,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);

  const fs::path target = icons / source.name;
  // symlink_status looks at the name itself, so a link that points nowhere still counts as
  // existing and is swapped out like a folder.
  if (!fs::exists(fs::symlink_status(target, ec))) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail({errno, std::system_category()});
    return {};
  }
  // Swap the new theme in with one call, so that a reader finds the old one or the new one.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved at once, because later calls may change errno.
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return fail({err, std::system_category()});
    // A file system without the exchange: move the old one aside first.
    const fs::path old = tmp.string() + "-old";
    if (::rename(target.c_str(), old.c_str()) != 0) return fail({errno, std::system_category()});
    // If the new theme cannot move in, the old one gets its name back.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      const int e2 = errno;
      ::rename(old.c_str(), target.c_str());
      return fail({e2, std::system_category()});
    }
    fs::remove_all(old, ec);
    return {};
  }
  fs::remove_all(tmp, ec);  // now the old theme
  return {};
}

void remove_generated_themes(const fs::path& icons, std::string_view keep) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(icons, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == keep) continue;
    if (name.starts_with(kTempPrefix)) {
      // A leftover of a writer that was killed; a running writer's own has our pid.
      const std::string pid =
          name.substr(kTempPrefix.size(), name.find('-', kTempPrefix.size()) - kTempPrefix.size());
      // Signal 0 sends nothing and only tests for the process. ".lumetto-tmp-812-0" gives pid 812;
      // a name without a number gives 0 and is removed too. Folders with our own pid are also
      // removed, so this must not run while this process is inside write_theme.
      if (pid == std::to_string(::getpid()) || ::kill(std::atoi(pid.c_str()), 0) != 0 ||
          std::atoi(pid.c_str()) <= 0)
        fs::remove_all(entry.path(), ec);
      continue;
    }
    if (is_generated_theme(name)) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace app::platform
