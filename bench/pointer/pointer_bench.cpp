// The desktop pointer on a private X server: from the reload to the new image on the screen
// for a 17-role pack with animated states (the theme made fresh, at the base sizes 32, 48 and
// 64 with the standard neighbours), the start-up's re-assertion of an unchanged theme, a size
// change, the restore, and the theme's size on disk.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/desktop_pointer.h"
#include "platform/linux/registry_store.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/effects/xvfb_display.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// clang-format on

namespace fs = std::filesystem;
using namespace app::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Drives DesktopPointer through its life on a throwaway home directory and X server, with a
// file-backed registry as its input. Each phase writes registry values, calls sync or resume, and
// takes the time either to the call's return or to the moment wait_for_image sees the new cursor.
// The phases depend on their order: the theme and registry values left by one are the start of the
// next, and `serial` carries the last image seen through the phases that watch the screen. The
// restore comes last because it removes the theme that the others measure.
const char* kNames[] = {"Arrow",   "Help",    "AppStarting", "Wait",   "Crosshair", "IBeam",
                        "NWPen",   "No",      "SizeNS",      "SizeWE", "SizeNWSE",  "SizeNESW",
                        "SizeAll", "UpArrow", "Hand",        "Pin",    "Person"};

std::vector<std::uint8_t> wide(const std::string& text) {
  std::vector<std::uint8_t> out;
  // Puts a zero after each byte and two at the end, which is UTF-16LE with its terminator for
  // ASCII text: "A" becomes 41 00 00 00.
  for (unsigned char c : text) out.insert(out.end(), {c, 0});
  out.insert(out.end(), {0, 0});
  return out;
}

void write_values(FileRegistry& reg, const fs::path& pack, std::uint32_t base) {
  auto k = reg.create_key("Control Panel\\Cursors");
  for (const char* n : kNames) {
    // A role with both files ends up with the .ani, as the second write replaces the first. A role
    // with neither keeps the value it had.
    for (const char* ext : {".cur", ".ani"}) {
      if (fs::exists(pack / (std::string(n) + ext)))
        reg.set_value(k->first, n, kRegExpandSz, wide((pack / (std::string(n) + ext)).string()));
    }
  }
  // The DWORD is stored low byte first and only that byte is filled, so `base` must stay below
  // 256; 32, 48 and 64 do.
  reg.set_value(k->first, "CursorBaseSize", kRegDword, {static_cast<std::uint8_t>(base), 0, 0, 0});
  reg.close_key(k->first);
}

void write_defaults(FileRegistry& reg) {
  auto k = reg.create_key("Control Panel\\Cursors");
  // CursorBaseSize is left in place; it is the missing role values that tell the next sync to
  // restore.
  for (const char* n : kNames) reg.delete_value(k->first, n);
  reg.close_key(k->first);
}

// Waits until the cursor on the screen is `width` wide and differs from `old_serial`.
double wait_for_image(Display* d, Clock::time_point t0, unsigned width, unsigned long& serial) {
  for (;;) {
    XFixesCursorImage* img = XFixesGetCursorImage(d);
    // Both tests are needed. Two applies at one base size give images of equal width, told apart
    // by the serial, while a new serial at another width is not yet the awaited image.
    const bool changed = img->width == width && img->cursor_serial != serial;
    // Remembered for the next wait, which must not accept this image again. The loop has no sleep
    // and no time limit: a caller must have asked for a change that does reach the screen.
    if (changed) serial = img->cursor_serial;
    XFree(img);
    if (changed) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
}

struct Stats {
  double median, min, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this is the upper of the two middle values, so 8 runs give the fifth
  // smallest. The list must not be empty.
  return {v[v.size() / 2], v.front(), v.back()};
}

std::uintmax_t size_on_disk(const fs::path& dir, std::size_t& files, std::size_t& links) {
  std::uintmax_t bytes = 0;
  files = links = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    // Links are tested first because is_regular_file follows them, and a link to a cursor file
    // would otherwise be counted as another file.
    if (e.is_symlink()) {
      ++links;
    } else if (e.is_regular_file()) {
      ++files;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      // st_blocks counts units of 512 bytes whatever the file system's block size, so the sum is
      // the space allocated and not the length of the files.
      bytes += static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
  }
  return bytes;
}

}  // namespace

int main() {
  const fs::path root = app::testing::make_temp_dir("lumetto-bench-pointer-");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  app::testing::XvfbDisplay xvfb("1280x800x24");
  // Two skins, so that every apply makes a theme of its own.
  std::vector<fs::path> packs = {root / "skina-1700000000000", root / "skinb-1700000000001"};
  for (const auto& p : packs) {
    const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                            "/tests/unit/create/make_studio_fixtures.py' --roles17 '" +
                            p.string() + "' 8";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  PointerPaths paths{root / "home", root / "data" / "icons", root / "home" / ".icons",
                     root / "config", root / "state" / "pointer-before.json"};
  FileRegistry reg(root / "state" / "registry.json");
  DesktopPointer pointer(paths);
  Display* d = XOpenDisplay(nullptr);
  // Puts the pointer over the bare root window, and XSync makes sure the server has done it before
  // the first measurement.
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 10, 10);
  XSync(d, False);
  unsigned long serial = 0;

  std::printf("17-role pack, 4 animated states of 8 frames, sizes: base + 24 32 48 64 96 128\n");
  for (std::uint32_t base : {32u, 48u, 64u}) {
    std::vector<double> times;
    for (int i = 0; i < 8; ++i) {
      // The registry is written before the clock starts, so the figure covers sync and the
      // server's change of image. Alternating the packs keeps an apply from finding its own theme
      // already in place.
      write_values(reg, packs[i % 2], base);
      const auto t0 = Clock::now();
      if (auto e = pointer.sync(reg)) {
        std::fprintf(stderr, "sync failed: %s\n", e.message().c_str());
        return 1;
      }
      times.push_back(wait_for_image(d, t0, base, serial));
    }
    const auto s = stats(times);
    std::printf(
        "apply to pointer changed, fresh theme, base %3u px: median %.1f ms (min %.1f, max %.1f, "
        "n=%zu)\n",
        base, s.median, s.min, s.max, times.size());
  }
  {
    std::size_t files = 0, links = 0;
    // The last apply above was i = 7, which used packs[1] at base 64, so this is the theme now
    // installed.
    const fs::path theme = paths.icons / "lumetto-skinb";
    const auto bytes = size_on_disk(theme, files, links);
    std::printf("theme on disk (base 64): %.2f MiB in %zu files and %zu links\n",
                static_cast<double>(bytes) / (1 << 20), files, links);
  }
  {
    write_values(reg, packs[1], 32);
    pointer.sync(reg);
    std::size_t files = 0, links = 0;
    const auto bytes = size_on_disk(paths.icons / "lumetto-skinb", files, links);
    std::printf("theme on disk (base 32): %.2f MiB in %zu files and %zu links\n",
                static_cast<double>(bytes) / (1 << 20), files, links);
    std::vector<double> times;
    for (int i = 0; i < 8; ++i) {
      const auto t0 = Clock::now();
      // Nothing changes on the screen here, so the time ends when the call returns; waiting for a
      // new image would never finish.
      pointer.resume(reg, true);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto s = stats(times);
    std::printf("start-up re-assertion, theme unchanged: median %.1f ms (min %.1f, max %.1f)\n",
                s.median, s.min, s.max);
  }
  {
    std::vector<double> times;
    for (int i = 0; i < 8; ++i) {
      // Starts with 48 because the theme was last synced at 32. Each call thus changes the width,
      // which wait_for_image relies on to return.
      const std::uint32_t size = i % 2 ? 32 : 48;
      const auto t0 = Clock::now();
      pointer.sync(reg, size);
      times.push_back(wait_for_image(d, t0, size, serial));
    }
    const auto s = stats(times);
    std::printf("size change 32 <-> 48 to pointer changed: median %.1f ms (min %.1f, max %.1f)\n",
                s.median, s.min, s.max);
  }
  {
    std::vector<double> times;
    for (int i = 0; i < 6; ++i) {
      // Each round needs a theme to take away, so one is applied first, off the clock. The second
      // sync then finds the role values gone, and that is the restore being timed.
      write_values(reg, packs[i % 2], 32);
      pointer.sync(reg);
      write_defaults(reg);
      const auto t0 = Clock::now();
      pointer.sync(reg);
      XSync(d, False);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto s = stats(times);
    std::printf(
        "restore (settings back, running clients, theme removed): median %.1f ms (min %.1f, max "
        "%.1f)\n",
        s.median, s.min, s.max);
  }
  // Closed while the server still runs: `xvfb` is destroyed only when main returns.
  XCloseDisplay(d);
  fs::remove_all(root);
  return 0;
}
