/*
 * Changes the mouse pointer over one Xlib connection that open() makes and the methods share. A
 * cursor is loaded from a file or a theme, put in the place of cursors with a given name or on the
 * root window, and its id is then freed. A change ends with keep_and_release_previous(), which has
 * to come before the destructor closes the connection, or the server would discard what the
 * connection created. Xlib buffers requests, so sync() is what tells a caller that they have been
 * carried out.
 */
#include "platform/linux/x_pointer.h"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace app::platform {

namespace {

class PointerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "desktop pointer"; }
  std::string message(int c) const override {
    switch (static_cast<PointerError>(c)) {
      case PointerError::kNoDisplay:
        return "no X display";
      case PointerError::kNoXFixes:
        return "the X server has no XFixes 2";
      case PointerError::kUndecodable:
        return "a cursor file cannot be decoded";
    }
    return "desktop pointer error";
  }
};

}  // namespace

// One static object serves every error code, since std::error_code compares categories by address.
const std::error_category& pointer_category() {
  static const PointerCategory c;
  return c;
}

std::error_code make_error_code(PointerError e) {
  return {static_cast<int>(e), pointer_category()};
}

struct XPointer::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  // Stays empty when the server lacks XInput 2; define_root() then sets the window's cursor alone.
  std::vector<int> master_pointers;  // with XInput 2

  // The root window's cursor. A window manager may have given the root a cursor of each
  // pointer device's own (openbox does), which wins over the window's cursor and which no
  // change by name reaches: so the devices' cursors are set too.
  void define_root(Cursor cursor) {
    if (cursor == None) {
      XUndefineCursor(dpy, root);
      for (int device : master_pointers) XIUndefineCursor(dpy, device, root);
    } else {
      XDefineCursor(dpy, root, cursor);
      for (int device : master_pointers) XIDefineCursor(dpy, device, root, cursor);
    }
  }
};

std::expected<std::unique_ptr<XPointer>, std::error_code> XPointer::open() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::unexpected(make_error_code(PointerError::kNoDisplay));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base) ||
      !XFixesQueryVersion(dpy, &major, &minor) || major < 2) {
    XCloseDisplay(dpy);
    return std::unexpected(make_error_code(PointerError::kNoXFixes));
  }
  // From here on the destructor closes the connection; the failure paths above have to close it
  // themselves.
  std::unique_ptr<XPointer> x(new XPointer());
  x->impl_ = std::make_unique<Impl>();
  x->impl_->dpy = dpy;
  x->impl_->root = RootWindow(dpy, 0);
  // XIQueryVersion reads these as the version the client asks for and overwrites them with the
  // server's. A server without XInput 2 is no failure of open().
  int xi_opcode = 0, xi_major = 2, xi_minor = 0;
  if (XQueryExtension(dpy, "XInputExtension", &xi_opcode, &event_base, &error_base) &&
      XIQueryVersion(dpy, &xi_major, &xi_minor) == Success) {
    int n = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllMasterDevices, &n)) {
      for (int i = 0; i < n; ++i)
        if (devices[i].use == XIMasterPointer)
          x->impl_->master_pointers.push_back(devices[i].deviceid);
      XIFreeDeviceInfo(devices);
    }
  }
  return x;
}

XPointer::~XPointer() {
  if (impl_ && impl_->dpy) XCloseDisplay(impl_->dpy);
}

std::optional<std::string> XPointer::resources() {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 1 << 24 allows 64 MiB. A missing property is also a
  // Success, but leaves the type None, so the check below answers none for it; a present but empty
  // one answers an empty string.
  const int rc = XGetWindowProperty(impl_->dpy, impl_->root, XA_RESOURCE_MANAGER, 0, 1 << 24, False,
                                    XA_STRING, &type, &format, &items, &after, &data);
  std::optional<std::string> out;
  if (rc == Success && type == XA_STRING && format == 8)
    out = std::string(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  return out;
}

void XPointer::set_resources(const std::optional<std::string>& text) {
  if (!text) {
    XDeleteProperty(impl_->dpy, impl_->root, XA_RESOURCE_MANAGER);
    return;
  }
  XChangeProperty(impl_->dpy, impl_->root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text->data()),
                  static_cast<int>(text->size()));
}

std::string XPointer::default_theme() {
  const char* t = XcursorGetTheme(impl_->dpy);
  return t ? t : "";
}

std::uint32_t XPointer::default_size() {
  const int s = XcursorGetDefaultSize(impl_->dpy);
  return s > 0 ? static_cast<std::uint32_t>(s) : 0;
}

XPointer::RootCursor XPointer::root_cursor() {
  Window root_ret = 0, child = 0;
  int rx, ry, wx, wy;
  unsigned int mask;
  // XFixes reports the cursor on display wherever the pointer is. Over a child window that would
  // be the child's cursor, not the root's, so the answer stays unknown.
  if (!XQueryPointer(impl_->dpy, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask) ||
      child != None)
    return {};
  XFixesCursorImage* img = XFixesGetCursorImage(impl_->dpy);
  if (!img) return {};
  RootCursor out{true, img->name ? img->name : ""};
  // The name lies in the same block as the image, so it is copied into the result first and this
  // one call frees both.
  XFree(img);
  return out;
}

bool XPointer::change_from_file(const std::filesystem::path& file, std::uint32_t size,
                                const std::vector<std::string_view>& names, std::string_view root) {
  XcursorImages* images = XcursorFilenameLoadImages(file.c_str(), static_cast<int>(size));
  if (!images) return false;
  // Several images make an animated cursor. Once it is loaded the server has its own copy, so the
  // client's images can go before the result is checked.
  const Cursor cursor = XcursorImagesLoadCursor(impl_->dpy, images);
  XcursorImagesDestroy(images);
  if (cursor == None) return false;
  for (auto name : names) {
    const std::string n(name);
    XFixesChangeCursorByName(impl_->dpy, cursor, n.c_str());
    if (name == root) {
      // Named, so that a later change by name reaches the root window too.
      XFixesSetCursorName(impl_->dpy, cursor, n.c_str());
      impl_->define_root(cursor);
    }
  }
  // Gives up only this client's id; the windows that now show the cursor keep it in use.
  XFreeCursor(impl_->dpy, cursor);
  return true;
}

namespace {

// Theme and size stay set on the connection: default_theme() and default_size() report them
// afterwards, and a size of 0 reuses whatever was set last. A caller that wants the values a new
// client starts with must read them before the first load.
Cursor load_from_theme(Display* dpy, const std::string& name, const std::string& theme,
                       std::uint32_t size) {
  XcursorSetTheme(dpy, theme.empty() ? nullptr : theme.c_str());
  if (size > 0) XcursorSetDefaultSize(dpy, static_cast<int>(size));
  return XcursorLibraryLoadCursor(dpy, name.c_str());
}

}  // namespace

// The two names can differ: `load` is looked up in the theme, while `name` picks the cursors of
// running clients that are replaced. Nothing is replaced when the load fails.
bool XPointer::change_from_theme(std::string_view name, const std::string& load,
                                 const std::string& theme, std::uint32_t size) {
  const std::string n(name);
  const Cursor cursor = load_from_theme(impl_->dpy, load, theme, size);
  if (cursor == None) return false;
  XFixesChangeCursorByName(impl_->dpy, cursor, n.c_str());
  XFreeCursor(impl_->dpy, cursor);
  return true;
}

void XPointer::define_root_from_theme(const std::string& name, const std::string& theme,
                                      std::uint32_t size) {
  // None makes define_root() remove the cursor instead of setting one. A failed load also gives
  // None and so ends in the server's default.
  const Cursor cursor = name.empty() ? None : load_from_theme(impl_->dpy, name, theme, size);
  impl_->define_root(cursor);
  if (cursor != None) XFreeCursor(impl_->dpy, cursor);
}

// The root property holds the id of a window that belongs to the connection kept last. It must be
// read before this connection writes its own id there. Call this once per connection: a second
// call would find the connection's own window and kill the connection itself.
void XPointer::keep_and_release_previous() {
  Display* d = impl_->dpy;
  const Atom keeper = XInternAtom(d, "_LUMETTO_POINTER_KEEPER", False);
  Window previous = None;
  {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib hands out format 32 items as unsigned long, 8 bytes each on 64-bit Linux, hence the
    // cast below; reading them as 32-bit integers would go wrong from the second item on.
    if (XGetWindowProperty(d, impl_->root, keeper, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1)
      previous = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
  }
  // The kept connection is known by a window of its own, so that a stale id (the kept one
  // gone, its id reused by another program) is never taken for it.
  bool previous_alive = false;
  // XKillClient on an id that no longer exists raises an X error, which by default ends the
  // program. Looking for the window among the root's children avoids that.
  if (previous != None) {
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, impl_->root, &root_ret, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) previous_alive |= children[i] == previous;
      if (children) XFree(children);
    }
  }
  // This window is never mapped and shows nothing. It only gives the next change a resource by
  // which to find this connection, and it outlives the program along with the cursors.
  XSetWindowAttributes attrs{};
  const Window mark =
      XCreateWindow(d, impl_->root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attrs);
  XChangeProperty(d, impl_->root, keeper, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&mark), 1);
  // Without this the server would destroy the cursors and the window when the connection closes.
  // They now stay until a later change names the window to XKillClient.
  XSetCloseDownMode(d, RetainPermanent);
  if (previous_alive) XKillClient(d, previous);
  XSync(d, False);
}

void XPointer::sync() { XSync(impl_->dpy, False); }

}  // namespace app::platform
