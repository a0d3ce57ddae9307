// The pointer on X11, on a display connection of the caller's own: XQueryPointer for the
// position and buttons, the pointer mapping for swapped buttons, RandR monitors for the list.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>

#include "platform/pointer.h"

namespace app {

namespace {

// X11 has one scale for the whole display; GTK takes it from GDK_SCALE.
double display_scale() {
  const char* s = std::getenv("GDK_SCALE");
  if (!s || !*s) return 1;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  return (*end == '\0' && v >= 1 && v <= 16) ? static_cast<double>(v) : 1;
}

class X11Pointer final : public PointerInput {
 public:
  explicit X11Pointer(Display* display)
      : display_(display), root_(DefaultRootWindow(display)), scale_(display_scale()) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    randr_monitors_ = XRRQueryExtension(display_, &event_base, &error_base) &&
                      XRRQueryVersion(display_, &major, &minor) &&
                      (major > 1 || (major == 1 && minor >= 5));
    read_mapping();
  }
  ~X11Pointer() override { XCloseDisplay(display_); }
  X11Pointer(const X11Pointer&) = delete;
  X11Pointer& operator=(const X11Pointer&) = delete;

  std::optional<PointerPosition> cursor_pos() override { return query().pos; }

  bool buttons_swapped() override {
    take_events();
    // Windows' setting swaps exactly the left and right buttons: the physical right button
    // then sends the primary (logical 1) click.
    return mapping_.size() >= 3 && mapping_[2] == 1;
  }

  bool button_down(MouseButton button) override {
    return physical_down(query().mask, button == MouseButton::Left ? 0 : 2);
  }

  PointerSample sample() override {
    // One request answers the position and the buttons.
    const Query q = query();
    const bool swapped = buttons_swapped();
    return {q.pos, physical_down(q.mask, swapped ? 2 : 0)};
  }

  std::optional<std::vector<MonitorRect>> monitor_rects() override {
    std::vector<MonitorRect> out;
    if (randr_monitors_) {
      int n = 0;
      XRRMonitorInfo* list = XRRGetMonitors(display_, root_, True, &n);
      for (int i = 0; list && i < n; ++i)
        out.push_back({static_cast<double>(list[i].x), static_cast<double>(list[i].y),
                       static_cast<double>(list[i].width), static_cast<double>(list[i].height),
                       scale_});
      if (list) XRRFreeMonitors(list);
    }
    if (out.empty()) {
      // No RandR monitors: the screen is the one monitor.
      const int screen = DefaultScreen(display_);
      out.push_back({0, 0, static_cast<double>(DisplayWidth(display_, screen)),
                     static_cast<double>(DisplayHeight(display_, screen)), scale_});
    }
    return out;
  }

 private:
  struct Query {
    std::optional<PointerPosition> pos;
    unsigned int mask = 0;
  };

  Query query() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // False: the pointer is on another screen of the display.
    if (!XQueryPointer(display_, root_, &root, &child, &rx, &ry, &wx, &wy, &mask)) return {};
    return {PointerPosition{static_cast<double>(rx), static_cast<double>(ry)}, mask};
  }

  // Whether the physical button (0 = left, 2 = right) is down, through the pointer mapping:
  // the state mask holds logical buttons.
  bool physical_down(unsigned int mask, std::size_t physical) {
    take_events();
    if (physical >= mapping_.size()) return false;
    const unsigned logical = mapping_[physical];
    if (logical < 1 || logical > 5) return false;  // 0: the button is switched off
    return (mask & (Button1Mask << (logical - 1))) != 0;
  }

  void read_mapping() {
    unsigned char map[256];
    const int n = XGetPointerMapping(display_, map, sizeof map);
    mapping_.assign(map, map + (n > 0 ? n : 0));
  }

  // Every client is told of a new pointer mapping; the events already read are looked at
  // without another request to the server.
  void take_events() {
    while (XEventsQueued(display_, QueuedAlready) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify && e.xmapping.request == MappingPointer) read_mapping();
    }
  }

  Display* display_;
  Window root_;
  double scale_;
  bool randr_monitors_ = false;
  std::vector<unsigned char> mapping_;
};

}  // namespace

std::expected<std::unique_ptr<PointerInput>, std::string> open_pointer_input() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the X display ") +
                           (name && *name ? name : "(DISPLAY is not set)"));
  }
  return std::make_unique<X11Pointer>(display);
}

}  // namespace app
