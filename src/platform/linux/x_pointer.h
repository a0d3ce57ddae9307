// One connection to the X server for changing the pointer: the root window's resources, the
// cursors of running clients (XFixes, by name) and the root window's own cursor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace app::platform {

// The failures of the desktop pointer that are no system call's.
enum class PointerError { kNoDisplay = 1, kNoXFixes, kUndecodable };
const std::error_category& pointer_category();
std::error_code make_error_code(PointerError e);

class XPointer {
 public:
  // Opens $DISPLAY and checks for XFixes 2 (cursor names).
  static std::expected<std::unique_ptr<XPointer>, std::error_code> open();
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  // The RESOURCE_MANAGER text of the first screen's root window; none when it has none.
  std::optional<std::string> resources();
  // Replaces it (none deletes the property).
  void set_resources(const std::optional<std::string>& text);

  // The theme and size a client that connects now starts with (libXcursor's defaults).
  std::string default_theme();
  std::uint32_t default_size();

  // The name of the cursor the root window shows, when the pointer is over the root window
  // (known); an unnamed cursor answers an empty name.
  struct RootCursor {
    bool known = false;
    std::string name;
  };
  RootCursor root_cursor();

  // Every cursor named `names` takes the images of the Xcursor file at `size`; the root window
  // takes them too when `root` is one of the names. False when the file has no images.
  bool change_from_file(const std::filesystem::path& file, std::uint32_t size,
                        const std::vector<std::string_view>& names, std::string_view root);
  // Every cursor named `name` takes what a client loading `load` from `theme` at `size` would
  // get (the core cursor font for names no theme has); false when nothing has that name.
  bool change_from_theme(std::string_view name, const std::string& load, const std::string& theme,
                         std::uint32_t size);
  // The root window's cursor: the named one from the theme, or the server's default (empty).
  void define_root_from_theme(const std::string& name, const std::string& theme,
                              std::uint32_t size);

  // Ends the change: the server keeps this connection's cursors when it closes (other
  // clients' windows now show them, and the server drops a replaced cursor with its creator),
  // and the connection kept by the previous change, whose cursors this one has replaced,
  // is let go.
  void keep_and_release_previous();

  // Waits until the server has done everything asked.
  void sync();

 private:
  XPointer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app::platform

template <>
struct std::is_error_code_enum<app::platform::PointerError> : std::true_type {};
