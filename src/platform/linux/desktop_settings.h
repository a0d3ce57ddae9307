// The desktop's own cursor settings besides X: the text formats they are kept in, GNOME's
// GSettings keys, KDE Plasma's apply tool and a running xsettingsd.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::platform {

// X resources as the root window keeps them: one "name:\tvalue" a line.
std::optional<std::string> resource_value(std::string_view db, std::string_view name);
// The text with the resource set (merged as `xrdb -merge` does) or, for none, removed.
std::string with_resource(std::string_view db, std::string_view name,
                          const std::optional<std::string>& value);

// An xsettingsd configuration: one "Name value" a line, '#' starts a comment.
std::optional<std::string> xsettingsd_value(std::string_view config, std::string_view name);
std::string with_xsettingsd_value(std::string_view config, std::string_view name,
                                  const std::optional<std::string>& value);

// The themes an index.theme inherits, in order.
std::vector<std::string> theme_inherits(std::string_view index_theme);
// A value of an INI text (KDE's kcminputrc): `key` in `[group]`.
std::optional<std::string> ini_value(std::string_view text, std::string_view group,
                                     std::string_view key);

// GNOME's org.gnome.desktop.interface, when that schema is installed. Values are the user's
// own (none: the schema's default is in force).
struct GnomeCursor {
  std::optional<std::string> theme;
  std::optional<int> size;
};
bool gnome_interface_installed();
GnomeCursor gnome_cursor();
// Sets the user's values; none resets a key to the schema's default.
void set_gnome_cursor(const GnomeCursor& values);

// The path of a program on PATH; none when it is not installed.
std::optional<std::filesystem::path> find_program(std::string_view name);
// Runs a program with arguments, without a shell, and waits; true when it exits 0.
bool run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// An xsettingsd of this user: its process and the configuration file it reads.
struct RunningXsettingsd {
  pid_t pid = 0;
  std::filesystem::path config;
};
std::optional<RunningXsettingsd> running_xsettingsd(const std::filesystem::path& home);

}  // namespace app::platform
