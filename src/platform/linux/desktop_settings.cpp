/*
 * Reads and rewrites the places where a Linux desktop keeps its cursor theme and size. The text
 * half takes a whole X resource database, xsettingsd configuration or ini text and returns a value
 * or a new text, leaving loading and storing to the caller. The same line parser serves reading
 * and replacing within a format, so the line a value came from is also the line that gets
 * replaced. The other half touches the live system: GSettings, programs found on PATH, and a
 * search of /proc for the xsettingsd that serves this display.
 */
#include "platform/linux/desktop_settings.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "ql/fs.h"

extern char** environ;

namespace app::platform {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The views point into `text`, so it must outlive the result. A final newline adds no empty last
// line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text with every line `match` picks removed and `line` (when given) in place of the
// first of them, or appended when there was none.
std::string replace_lines(std::string_view text, const std::function<bool(std::string_view)>& match,
                          const std::optional<std::string>& line) {
  std::string out;
  bool placed = false;
  for (auto l : lines_of(text)) {
    if (match(l)) {
      if (line && !placed) {
        // Later matches are dropped without a replacement, so a name set on several lines ends up
        // set once, at the place of the first.
        out += *line;
        out += '\n';
        placed = true;
      }
      continue;
    }
    out += l;
    // Each kept line gets a newline even if the input's last one had none, so an appended line can
    // never run into the text before it.
    out += '\n';
  }
  if (line && !placed) {
    out += *line;
    out += '\n';
  }
  return out;
}

// The whole trimmed text before the first colon must equal the name, so a longer name with the
// same beginning does not match. Later colons stay in the value: "a.b:\tx:y" asked for "a.b" gives
// "x:y".
std::optional<std::string_view> resource_line_value(std::string_view line, std::string_view name) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || trim(line.substr(0, colon)) != name) return std::nullopt;
  return trim(line.substr(colon + 1));
}

// Only blanks are trimmed from the value, so quotes around a string come back as part of it, and a
// caller writing a string must supply them.
std::optional<std::string_view> setting_line_value(std::string_view line, std::string_view name) {
  line = trim(line);
  if (line.empty() || line.front() == '#' || !line.starts_with(name)) return std::nullopt;
  auto rest = line.substr(name.size());
  // A blank has to follow the name, otherwise asking for "Size" would also match a line that sets
  // "SizeMax". A name with nothing after it counts as not set.
  if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
  return trim(rest);
}

}  // namespace

namespace {

using LineValue = std::optional<std::string_view> (*)(std::string_view, std::string_view);

// The value of the first line that sets `name`.
std::optional<std::string> value_in(std::string_view text, std::string_view name, LineValue parse) {
  for (auto l : lines_of(text))
    if (auto v = parse(l, name)) return std::string(*v);
  return std::nullopt;
}

// The text with `name` set by one line (`separator` between name and value), or removed.
std::string with_value(std::string_view text, std::string_view name, LineValue parse,
                       std::string_view separator, const std::optional<std::string>& value) {
  std::optional<std::string> line;
  if (value) line = std::string(name) + std::string(separator) + *value;
  return replace_lines(
      text, [&](std::string_view l) { return parse(l, name).has_value(); }, line);
}

}  // namespace

std::optional<std::string> resource_value(std::string_view db, std::string_view name) {
  return value_in(db, name, resource_line_value);
}

// Passing no value deletes every line that sets the name, which lets a caller put back a state in
// which `resource_value` found nothing.
std::string with_resource(std::string_view db, std::string_view name,
                          const std::optional<std::string>& value) {
  return with_value(db, name, resource_line_value, ":\t", value);
}

std::optional<std::string> xsettingsd_value(std::string_view config, std::string_view name) {
  return value_in(config, name, setting_line_value);
}

std::string with_xsettingsd_value(std::string_view config, std::string_view name,
                                  const std::optional<std::string>& value) {
  return with_value(config, name, setting_line_value, " ", value);
}

std::optional<std::string> ini_value(std::string_view text, std::string_view group,
                                     std::string_view key) {
  bool in_group = false;
  for (auto l : lines_of(text)) {
    l = trim(l);
    if (l.starts_with('[')) {
      // Each header decides afresh, so keys of other groups are ignored and a group that appears
      // twice is searched in both places. The first matching key wins.
      in_group = l == "[" + std::string(group) + "]";
      continue;
    }
    if (!in_group) continue;
    auto eq = l.find('=');
    if (eq != std::string_view::npos && trim(l.substr(0, eq)) == key)
      return std::string(trim(l.substr(eq + 1)));
  }
  return std::nullopt;
}

std::vector<std::string> theme_inherits(std::string_view index_theme) {
  std::vector<std::string> out;
  auto v = ini_value(index_theme, "Icon Theme", "Inherits");
  if (!v) return out;
  std::string_view rest = *v;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto item = trim(rest.substr(0, comma));
    // Blank items are skipped: "a, b,,c" gives "a", "b" and "c".
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";

}  // namespace

// Must be true before `gnome_cursor` or `set_gnome_cursor` is called, because g_settings_new
// aborts the process when the schema is not installed. The keys are checked too, since GSettings
// treats access to an unknown key as a fatal programming error.
bool gnome_interface_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInterface, TRUE);
  if (!schema) return false;
  const bool ok = g_settings_schema_has_key(schema, "cursor-theme") &&
                  g_settings_schema_has_key(schema, "cursor-size");
  g_settings_schema_unref(schema);
  return ok;
}

GnomeCursor gnome_cursor() {
  GnomeCursor out;
  GSettings* settings = g_settings_new(kGnomeInterface);
  // The user value is null when the user has set nothing, whereas an ordinary read would return
  // the schema's default. Leaving the field empty then lets `set_gnome_cursor` reset the key later
  // instead of pinning the default as a user's choice.
  if (GVariant* v = g_settings_get_user_value(settings, "cursor-theme")) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
      out.theme = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
  }
  if (GVariant* v = g_settings_get_user_value(settings, "cursor-size")) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) out.size = g_variant_get_int32(v);
    g_variant_unref(v);
  }
  g_object_unref(settings);
  return out;
}

void set_gnome_cursor(const GnomeCursor& values) {
  GSettings* settings = g_settings_new(kGnomeInterface);
  if (values.theme)
    g_settings_set_string(settings, "cursor-theme", values.theme->c_str());
  else
    g_settings_reset(settings, "cursor-theme");
  if (values.size)
    g_settings_set_int(settings, "cursor-size", *values.size);
  else
    g_settings_reset(settings, "cursor-size");
  // GSettings writes asynchronously; this waits until the changes have been handed over, so they
  // are not lost if the process ends soon afterwards.
  g_settings_sync();
  g_object_unref(settings);
}

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    // An empty PATH entry traditionally means the current directory; it is skipped, so the working
    // directory is searched only if PATH names it.
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Blocks until the child ends. True means it ran and exited with status 0; a failed start, another
// status or death by a signal all give false.
bool run_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside `all`, so it must be complete before this loop and
  // stay unchanged until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal handled by this process can interrupt the wait; trying again keeps the child from
  // being left unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The form /proc uses for command lines and environments. The closing NUL adds no empty item, but
// an empty argument in the middle is kept, so positions still match the real argument list.
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto end = text.find('\0', i);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace

std::optional<RunningXsettingsd> running_xsettingsd(const fs::path& home) {
  const char* display = std::getenv("DISPLAY");
  const std::string ours = display ? display : "";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto comm = ql::read_file(entry.path() / "comm", 256);
    if (!comm || *comm != "xsettingsd\n") continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    auto cmdline = ql::read_file(entry.path() / "cmdline", 1 << 16);
    // A process may exit while it is being looked at; its files then fail to read and the search
    // moves on.
    if (!cmdline) continue;
    const auto args = nul_separated(*cmdline);
    std::optional<std::string> config, display_arg;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto next = [&]() -> std::optional<std::string> {
        // Advancing `i` here consumes the option's value, so it is not examined as an option
        // itself. An option at the very end has no value and yields nothing.
        if (i + 1 < args.size()) return args[++i];
        return std::nullopt;
      };
      if (a == "-c" || a == "--config")
        config = next();
      else if (a.starts_with("--config="))
        config = a.substr(9);
      else if (a == "-d" || a == "--display")
        display_arg = next();
      else if (a.starts_with("--display="))
        display_arg = a.substr(10);
    }
    // Another X server's daemon is none of ours (several sessions may run side by side).
    std::string its_display;
    if (display_arg) {
      its_display = *display_arg;
    } else if (auto env = ql::read_file(entry.path() / "environ", 1 << 20)) {
      for (const auto& kv : nul_separated(*env))
        if (kv.starts_with("DISPLAY=")) its_display = kv.substr(8);
    }
    if (its_display != ours) continue;
    RunningXsettingsd out;
    out.pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (!config) {
      out.config = home / ".xsettingsd";
    } else if (fs::path(*config).is_relative()) {
      // A relative path was meant from the daemon's working directory, not from ours: "x.conf"
      // with a cwd of /home/u becomes /home/u/x.conf.
      out.config = fs::read_symlink(entry.path() / "cwd", ec) / *config;
    } else {
      out.config = *config;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace app::platform
