// What the pointer tests look at: the cursor an X client sees, and what skin-core says the
// cursor of a file is at a size.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/decode.h"
#include "skin/normalize.h"
#include "skin/resize.h"

// Last: the X11 headers define macros (None, Bool, ...) that other headers use as names.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
// clang-format on

namespace app::testing {

// An image as X keeps cursors: premultiplied ARGB, the hotspot.
struct CursorPixels {
  std::uint32_t width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> argb;
  bool operator==(const CursorPixels&) const = default;
};

// GSettings keeps its values in a key file of the test program's own, in a folder set before
// GLib first reads it.
inline const std::filesystem::path& config_home() {
  static const std::filesystem::path dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "lumetto-pointer-config-XXXXXX");
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    ::setenv("XDG_CONFIG_HOME", templ.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    return std::filesystem::path(templ);
  }();
  return dir;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// skin-core's decode of the file, frame `n`, resized to `size`, its hotspot scaled with it.
inline CursorPixels expected_cursor(const std::filesystem::path& file, skin::CursorRole role,
                                    std::uint32_t size, std::size_t n = 0) {
  const std::string bytes = read_bytes(file);
  auto decoded =
      skin::decode_cursor_file({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                               skin::file_extension(file.string()));
  if (!decoded) throw std::runtime_error("cannot decode " + file.string());
  auto state = skin::normalize_state(std::move(*decoded), role);
  if (!state) throw std::runtime_error("cannot normalise " + file.string());
  const skin::Frame f = skin::resize_rgba(state->frames.at(n), size, size);
  const double side = state->frames.front().width;
  CursorPixels out{size,
                   size,
                   static_cast<std::uint32_t>(std::floor((state->hotspot.x + 0.5) * size / side)),
                   static_cast<std::uint32_t>(std::floor((state->hotspot.y + 0.5) * size / side)),
                   {}};
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    const std::uint32_t a = f.pixels[i + 3];
    auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    out.argb.push_back((a << 24) | (pre(f.pixels[i]) << 16) | (pre(f.pixels[i + 1]) << 8) |
                       pre(f.pixels[i + 2]));
  }
  return out;
}

inline std::uint32_t frame_ms_of(const std::filesystem::path& file, skin::CursorRole role) {
  const std::string bytes = read_bytes(file);
  auto decoded =
      skin::decode_cursor_file({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                               skin::file_extension(file.string()));
  auto state = skin::normalize_state(std::move(*decoded), role);
  return state->frame_ms;
}

inline CursorPixels pixels_of(const XcursorImage* img) {
  CursorPixels out{img->width, img->height, img->xhot, img->yhot, {}};
  out.argb.assign(img->pixels, img->pixels + static_cast<std::size_t>(img->width) * img->height);
  return out;
}

// A client of the test's X server, connected when it is made (so it starts with the
// resources of that moment, as a program started then would).
class XClient {
 public:
  XClient() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    int major = 6, minor = 0;
    XFixesQueryVersion(d_, &major, &minor);
  }
  ~XClient() { XCloseDisplay(d_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  Display* display() const { return d_; }

  // The cursor on the screen with the pointer over the bare root window.
  CursorPixels shown() { return shown_over(DefaultRootWindow(d_), 5, 5); }
  // ... or with the pointer at x, y of a window.
  CursorPixels shown_over(Window w, int x, int y) {
    XWarpPointer(d_, None, w, 0, 0, 0, 0, x, y);
    XSync(d_, False);
    XFixesCursorImage* img = XFixesGetCursorImage(d_);
    if (!img) throw std::runtime_error("XFixesGetCursorImage failed");
    CursorPixels out{img->width, img->height, img->xhot, img->yhot, {}};
    for (std::size_t i = 0; i < static_cast<std::size_t>(img->width) * img->height; ++i)
      out.argb.push_back(static_cast<std::uint32_t>(img->pixels[i]));
    XFree(img);
    return out;
  }
  // What loading `name` gives this client, as a toolkit would load it (its theme and size).
  std::optional<CursorPixels> load(const std::string& name) {
    XcursorImage* img =
        XcursorLibraryLoadImage(name.c_str(), XcursorGetTheme(d_), XcursorGetDefaultSize(d_));
    if (!img) return std::nullopt;
    auto out = pixels_of(img);
    XcursorImageDestroy(img);
    return out;
  }
  std::string theme() {
    const char* t = XcursorGetTheme(d_);
    return t ? t : "";
  }
  int size() { return XcursorGetDefaultSize(d_); }
  std::optional<std::string> resources() {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, DefaultRootWindow(d_), XA_RESOURCE_MANAGER, 0, 1 << 24, False, XA_STRING,
                       &type, &format, &n, &after, &data);
    std::optional<std::string> out;
    if (type == XA_STRING) out = std::string(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }
  void set_resources(const std::string& text) {
    XChangeProperty(d_, DefaultRootWindow(d_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(d_, False);
  }

 private:
  Display* d_;
};

}  // namespace app::testing
