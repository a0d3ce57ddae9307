// What the pointer shows at a place of the screen, for the suites that run the desktop program:
//   pointer-probe X Y XCURSOR_FILE SIZE SECONDS
// moves the pointer to X, Y of the screen and waits until the cursor shown there is one of the
// images of XCURSOR_FILE at SIZE (a frame of an animated cursor counts). Exit 0 when it is;
// 1 after SECONDS, with a line saying what was shown instead; 2 when it cannot look.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/Xfixes.h>
// clang-format on

namespace {

struct Image {
  unsigned width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> argb;
  bool same_image(const Image& o) const {
    return width == o.width && height == o.height && xhot == o.xhot && yhot == o.yhot &&
           argb == o.argb;
  }
  std::string name;  // the cursor's name on the server, when it has one
};

std::string describe(const Image& i) {
  return std::to_string(i.width) + "x" + std::to_string(i.height) + " hotspot " +
         std::to_string(i.xhot) + "," + std::to_string(i.yhot) +
         (i.name.empty() ? "" : " named " + i.name);
}

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: pointer-probe X Y XCURSOR_FILE SIZE SECONDS\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const double seconds = std::atof(argv[5]);
  XcursorImages* images = XcursorFilenameLoadImages(argv[3], std::atoi(argv[4]));
  if (!images || images->nimage == 0) {
    std::fprintf(stderr, "pointer-probe: no images in %s\n", argv[3]);
    return 2;
  }
  std::vector<Image> want;
  for (int n = 0; n < images->nimage; ++n) {
    const XcursorImage* img = images->images[n];
    want.push_back({img->width,
                    img->height,
                    img->xhot,
                    img->yhot,
                    {img->pixels, img->pixels + static_cast<std::size_t>(img->width) * img->height},
                    {}});
  }
  XcursorImagesDestroy(images);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "pointer-probe: no display\n");
    return 2;
  }
  int major = 6, minor = 0, event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base) ||
      !XFixesQueryVersion(d, &major, &minor)) {
    std::fprintf(stderr, "pointer-probe: no XFixes\n");
    return 2;
  }
  Image shown;
  const double end = now_s() + seconds;
  for (int step = 0;; ++step) {
    // A pixel to and fro: the window beneath sees motion each time and sets its cursor again.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x + step % 2, y);
    XSync(d, False);
    if (XFixesCursorImage* img = XFixesGetCursorImage(d)) {
      shown = {img->width, img->height, img->xhot, img->yhot, {}, img->name ? img->name : ""};
      for (std::size_t i = 0; i < static_cast<std::size_t>(img->width) * img->height; ++i)
        shown.argb.push_back(static_cast<std::uint32_t>(img->pixels[i]));
      XFree(img);
    }
    for (const auto& w : want) {
      if (shown.same_image(w)) {
        std::printf("shown: %s, frame of the file\n", describe(shown).c_str());
        XCloseDisplay(d);
        return 0;
      }
    }
    if (now_s() > end) break;
    timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
  }
  std::printf("shown: %s; the file at that size: %s\n", describe(shown).c_str(),
              describe(want.front()).c_str());
  XCloseDisplay(d);
  return 1;
}
