/*
 * Brings the cursor files named in the registry's Cursors key to the Linux desktop, and puts the
 * user's own pointer back once no such file is named. sync() drives it: it reads the registry,
 * decodes the files into an icon theme on disk, then has a Session point the X resources, GNOME,
 * Plasma, xsettingsd, the default theme and running clients at that theme. What the desktop had
 * before the first change goes into a record file, and the existence of that file is what tells a
 * changed desktop from an untouched one. The order matters: decode, save the record, write the
 * theme, apply it, then sweep older generated themes. Putting back runs from the record and
 * deletes it last.
 */
#include "platform/linux/desktop_pointer.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/linux/cursor_theme.h"
#include "platform/linux/desktop_settings.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/x_pointer.h"
#include "ql/fs.h"
#include "ql/json.h"
#include "skin/decode.h"
#include "skin/utf16.h"

namespace app::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kCursorsKey = "Control Panel\\Cursors";
constexpr const char* kPlasmaApply = "plasma-apply-cursortheme";
// Applied when putting back a Plasma desktop whose kcminputrc named no cursor theme.
constexpr const char* kPlasmaDefault = "breeze_cursors";
// The second try for a name that a theme cannot supply, and the root window's cursor when its
// earlier name is not known.
constexpr const char* kRootName = "left_ptr";

void log_line(const std::string& text) {
  std::fprintf(stderr, "cursor reload: %s\n", text.c_str());
  std::fflush(stderr);
}

// An unset, empty or relative value counts as absent, so the paths built from it do not depend on
// the working directory.
fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  if (v && *v == '/') return v;
  return fallback;
}

// UTF-16LE registry text to UTF-8, up to the first NUL.
std::string utf8_of_utf16(const std::vector<std::uint8_t>& data) {
  // Steps by whole two-byte units, so n stays even and an odd last byte is left out. For the bytes
  // 41 00 00 00 it stops at n = 2 and the result is "A".
  std::size_t n = 0;
  while (n + 1 < data.size() && (data[n] | data[n + 1]) != 0) n += 2;
  return skin::text::utf16le_to_utf8(std::span(data).first(n));
}

// %NAME% replaced by the environment's value, as REG_EXPAND_SZ text is read.
std::string expand(const std::string& text) {
  // With HOME=/home/u, "%HOME%/a.cur" has start 0 and end 5, so the name is "HOME", i moves to 6
  // and the result is "/home/u/a.cur". A name that is not set stays in the text with both its
  // percent signs, and a lone percent sign is copied with the rest of the text.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto start = text.find('%', i);
    auto end = start == std::string::npos ? start : text.find('%', start + 1);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, start - i);
    const std::string name = text.substr(start + 1, end - start - 1);
    if (const char* v = std::getenv(name.c_str()))
      out += v;
    else
      out += text.substr(start, end - start + 1);
    i = end + 1;
  }
  return out;
}

// Works on the text before expansion, since the variable's own name is what is compared. The
// prefix is 13 characters long and is matched without regard to case; shorter text simply fails to
// match.
bool is_windows_default(const std::string& text) {
  std::string head = text.substr(0, 13);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "%systemroot%\\";
}

// The role points into the table of x_cursor_roles(). Session::apply() compares these addresses to
// find the roles without a file, so a copy of a role would not do here.
struct CursorFile {
  const XCursorRole* role;
  fs::path path;
};

struct CursorValues {
  std::vector<CursorFile> files;  // the roles whose value names a cursor file
  std::uint32_t base_size = 32;
};

// A key that cannot be had gives no files and size 32, which sync() treats like the default
// scheme. A role with a missing, non-text, empty or default value is skipped by itself, and the
// others still count.
CursorValues read_cursor_values(Registry& registry) {
  CursorValues out;
  auto key = registry.create_key(kCursorsKey);
  if (!key) return out;
  for (const auto& role : x_cursor_roles()) {
    auto v = registry.query_value(key->first, std::string(role.value));
    if (!v || (v->type != kRegSz && v->type != kRegExpandSz)) continue;
    const std::string text = utf8_of_utf16(v->data);
    if (text.empty() || is_windows_default(text)) continue;
    fs::path path = v->type == kRegExpandSz ? expand(text) : text;
    std::error_code ec;
    // Like Windows, a role whose file is gone shows the default cursor.
    if (!fs::is_regular_file(path, ec)) continue;
    out.files.push_back({&role, std::move(path)});
  }
  if (auto v = registry.query_value(key->first, "CursorBaseSize");
      v && v->data.size() == 4 && (v->type == kRegDword || v->type == kRegDwordBigEndian)) {
    const auto& d = v->data;
    // The bytes 30 00 00 00 as little-endian and 00 00 00 30 as big-endian both give 48. The top
    // byte is widened to unsigned before its shift, because 128 or more shifted by 24 does not fit
    // a signed int.
    const std::uint32_t n =
        v->type == kRegDword
            ? d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24)
            : d[3] | (d[2] << 8) | (d[1] << 16) | (static_cast<std::uint32_t>(d[0]) << 24);
    // A size outside 32 to 256 is ignored rather than clamped: 16 and 300 both leave 32.
    if (n >= 32 && n <= 256) out.base_size = n;
  }
  registry.close_key(key->first);
  return out;
}

// What the desktop showed before the first change, as the record file keeps it.
struct PointerBefore {
  // No value is kept apart from an empty text, so that put_back() can return to exactly the one
  // that was there.
  std::optional<std::string> resources;  // the whole RESOURCE_MANAGER text
  std::string theme;                     // libXcursor's default theme then ("" none)
  std::uint32_t size = 0;                // and size
  bool root_known = false;
  std::string root_name;
  std::optional<GnomeCursor> gnome;  // when the schema is installed
  bool plasma = false;
  std::optional<std::string> plasma_theme;
  std::optional<std::string> xsettingsd_config;  // when xsettingsd ran
  std::optional<std::string> xsettingsd_theme, xsettingsd_size;
  // Tells put_back() whether the folder was there before apply() had a hand in it, and so whether
  // it may go again.
  bool default_dir_existed = false;
  std::optional<std::string> default_index;  // ~/.icons/default/index.theme
};

// A missing value is stored as null, which opt_text() reads back as missing because it accepts
// strings alone. An empty string thus survives the round trip as an empty string.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
std::optional<std::string> opt_text(const json& j, const char* name) {
  if (j.contains(name) && j[name].is_string()) return j[name].get<std::string>();
  return std::nullopt;
}

// The key names are shared with from_json() and with records already on disk, so renaming one
// loses that value when an older record is put back.
json to_json(const PointerBefore& b) {
  json j = {{"resources", opt(b.resources)},
            {"theme", b.theme},
            {"size", b.size},
            {"rootKnown", b.root_known},
            {"rootName", b.root_name},
            {"gnome", nullptr},
            {"plasma", b.plasma},
            {"plasmaTheme", opt(b.plasma_theme)},
            {"xsettingsdConfig", opt(b.xsettingsd_config)},
            {"xsettingsdTheme", opt(b.xsettingsd_theme)},
            {"xsettingsdSize", opt(b.xsettingsd_size)},
            {"defaultDirExisted", b.default_dir_existed},
            {"defaultIndex", opt(b.default_index)}};
  if (b.gnome) {
    j["gnome"] = {{"theme", opt(b.gnome->theme)},
                  {"size", b.gnome->size ? json(*b.gnome->size) : json(nullptr)}};
  }
  return j;
}

// The theme is the one key a record must have. Any other key may be absent and then takes the
// default of its field, so a record without a newer key still loads.
std::optional<PointerBefore> from_json(const json& j) {
  if (!j.is_object() || !j.contains("theme") || !j["theme"].is_string()) return std::nullopt;
  PointerBefore b;
  b.resources = opt_text(j, "resources");
  b.theme = j["theme"].get<std::string>();
  b.size = j.value("size", 0u);
  b.root_known = j.value("rootKnown", false);
  b.root_name = j.value("rootName", std::string());
  if (j.contains("gnome") && j["gnome"].is_object()) {
    GnomeCursor g;
    g.theme = opt_text(j["gnome"], "theme");
    if (j["gnome"].contains("size") && j["gnome"]["size"].is_number_integer())
      g.size = j["gnome"]["size"].get<int>();
    b.gnome = g;
  }
  b.plasma = j.value("plasma", false);
  b.plasma_theme = opt_text(j, "plasmaTheme");
  b.xsettingsd_config = opt_text(j, "xsettingsdConfig");
  b.xsettingsd_theme = opt_text(j, "xsettingsdTheme");
  b.xsettingsd_size = opt_text(j, "xsettingsdSize");
  b.default_dir_existed = j.value("defaultDirExisted", false);
  b.default_index = opt_text(j, "defaultIndex");
  return b;
}

// A file that cannot be read, parsed or recognised gives the same result as no file: sync() then
// regards the desktop as unchanged.
std::optional<PointerBefore> load_record(const fs::path& file) {
  ql::remove_stale_temp_files(file);
  auto text = ql::read_file(file, 1 << 22);
  if (!text) return std::nullopt;
  auto j = ql::parse_json_strict(*text);
  if (!j) return std::nullopt;
  return from_json(*j);
}

std::optional<std::string> read_text(const fs::path& p) {
  auto t = ql::read_file(p, 1 << 20);
  if (!t) return std::nullopt;
  return *t;
}

// Does one change over one X connection. For a new skin the order is capture() if there is no
// record, inherits_for(), then apply(); put_back() stands on its own. It holds references, so the
// paths and the connection must outlive it.
class Session {
 public:
  Session(const PointerPaths& paths, XPointer& x) : paths_(paths), x_(x) {}

  // Has to run before anything is changed, and sync() calls it only when there is no record. Later
  // on it would save the generated theme as if it were the user's.
  PointerBefore capture() {
    PointerBefore b;
    b.resources = x_.resources();
    b.theme = x_.default_theme();
    b.size = x_.default_size();
    const auto root = x_.root_cursor();
    b.root_known = root.known;
    b.root_name = root.name;
    if (gnome_interface_installed()) b.gnome = gnome_cursor();
    // Having the program is enough to set the flag. Without a readable kcminputrc the theme stays
    // empty and put_back() uses the default.
    if (find_program(kPlasmaApply)) {
      b.plasma = true;
      if (auto rc = read_text(paths_.config_home / "kcminputrc"))
        b.plasma_theme = ini_value(*rc, "Mouse", "cursorTheme");
    }
    // The path of the configuration is saved along with the values, so that put_back() can restore
    // the file even if xsettingsd has stopped by then.
    if (auto xs = running_xsettingsd(paths_.home)) {
      b.xsettingsd_config = xs->config.string();
      const std::string config = read_text(xs->config).value_or("");
      b.xsettingsd_theme = xsettingsd_value(config, "Gtk/CursorThemeName");
      b.xsettingsd_size = xsettingsd_value(config, "Gtk/CursorThemeSize");
    }
    std::error_code ec;
    b.default_dir_existed = fs::is_directory(paths_.home_icons / "default", ec);
    b.default_index = read_text(paths_.home_icons / "default" / "index.theme");
    return b;
  }

  // The theme names the skin does not cover fall back to: the previous one, unless it leads
  // back to "default" or a generated theme, which would make libXcursor loop.
  std::string inherits_for(const PointerBefore& b) {
    // Candidates are tried in order: the theme in use before, what the user's old default index
    // inherited, then what the system's default index inherits. The name "default" itself is
    // skipped because apply() makes it inherit the new theme, which would close a circle. If none
    // passes, the theme inherits nothing.
    std::vector<std::string> candidates;
    if (!b.theme.empty() && b.theme != "default") candidates.push_back(b.theme);
    if (b.default_index)
      for (auto& t : theme_inherits(*b.default_index)) candidates.push_back(t);
    for (const auto& dir : system_icon_dirs())
      if (auto t = read_text(dir / "default" / "index.theme")) {
        for (auto& i : theme_inherits(*t)) candidates.push_back(i);
        // The first index found decides, even if it inherits nothing; later folders are not asked.
        break;
      }
    for (const auto& c : candidates)
      if (chain_is_safe(c)) return c;
    return {};
  }

  // Expects the theme to be on disk already, as running clients are given images from its cursors
  // folder. Trouble with one desktop setting or one cursor is logged where it is noticed and does
  // not stop the rest.
  void apply(const std::string& theme, std::uint32_t size, const std::vector<CursorFile>& files) {
    const fs::path dir = paths_.icons / theme;
    // Debian's libXcursor looks in ~/.icons but not in $XDG_DATA_HOME/icons: a link there.
    link_into_home_icons(theme);
    // New clients: the root window's resources, the desktop's settings, the default theme.
    const auto before = x_.resources();
    // Starts from the present text and replaces two entries, so the other programs' resources
    // stay. An unchanged text is not set again.
    std::string res = with_resource(before.value_or(""), "Xcursor.theme", theme);
    res = with_resource(res, "Xcursor.size", std::to_string(size));
    if (!before || res != *before) x_.set_resources(res);
    write_default_index("[Icon Theme]\nInherits=" + theme + "\n");
    if (gnome_interface_installed()) {
      const auto now = gnome_cursor();
      if (now.theme != theme || now.size != static_cast<int>(size))
        set_gnome_cursor({theme, static_cast<int>(size)});
    }
    if (auto plasma = find_program(kPlasmaApply)) {
      const auto rc = read_text(paths_.config_home / "kcminputrc").value_or("");
      // The program is started only if kcminputrc names another theme, which spares a start-up
      // with the same skin from running it.
      if (ini_value(rc, "Mouse", "cursorTheme") != theme && !run_program(*plasma, {theme}))
        log_line(std::string(kPlasmaApply) + " " + theme + " failed");
    }
    // In an xsettingsd configuration a string stands in quotes and a number does not.
    set_xsettingsd("\"" + theme + "\"", std::to_string(size));
    // Running clients: every cursor loaded by one of the names, and the root window. Names
    // the skin leaves out get what the theme falls back to, so that none keeps a cursor of an
    // earlier change.
    std::set<const XCursorRole*> covered;
    for (const auto& f : files) {
      covered.insert(f.role);
      // The role's first name is the file that is loaded, and its image serves all of the role's
      // names.
      const auto& names = f.role->names;
      if (!x_.change_from_file(dir / "cursors" / std::string(names[0]), size, names, kRootName))
        log_line("no image in " + (dir / "cursors" / std::string(names[0])).string());
    }
    for (const auto& role : x_cursor_roles()) {
      if (covered.contains(&role)) continue;
      // Each name is looked up in the new theme by itself, and a name not found there is tried
      // again as the plain root cursor.
      for (auto name : role.names)
        if (!x_.change_from_theme(name, std::string(name), theme, size))
          x_.change_from_theme(name, kRootName, theme, size);
    }
    x_.keep_and_release_previous();
  }

  void put_back(const PointerBefore& b) {
    const auto now = x_.resources();
    const auto before_value = [&](const char* name) -> std::optional<std::string> {
      return b.resources ? resource_value(*b.resources, name) : std::nullopt;
    };
    const std::string current = now.value_or("");
    // Rebuilds what the text would be if only the two cursor entries had changed since the record:
    // the old text with today's two values. Say it was "Xft.dpi: 96" and now also holds a theme
    // and a size; the rebuilt text matches and the old one returns whole. If the dpi is now 120
    // they differ, so just the two cursor entries are set back and 120 stays.
    const std::string ours = with_resource(with_resource(b.resources.value_or(""), "Xcursor.theme",
                                                         resource_value(current, "Xcursor.theme")),
                                           "Xcursor.size", resource_value(current, "Xcursor.size"));
    if (ours == current) {
      // Nobody else changed the resources since: the very text from before.
      if (b.resources != now) x_.set_resources(b.resources);
    } else {
      std::string res = with_resource(current, "Xcursor.theme", before_value("Xcursor.theme"));
      res = with_resource(res, "Xcursor.size", before_value("Xcursor.size"));
      x_.set_resources(res);
    }
    if (b.default_index) {
      write_default_index(*b.default_index);
    } else {
      std::error_code ec;
      fs::remove(paths_.home_icons / "default" / "index.theme", ec);
      if (!b.default_dir_existed) fs::remove(paths_.home_icons / "default", ec);  // only if empty
    }
    if (b.gnome && gnome_interface_installed()) set_gnome_cursor(*b.gnome);
    if (b.plasma) {
      if (auto plasma = find_program(kPlasmaApply)) {
        // No recorded theme means that Plasma was on its own default, which has to be named to be
        // applied.
        const std::string theme = b.plasma_theme.value_or(kPlasmaDefault);
        if (!run_program(*plasma, {theme})) log_line(std::string(kPlasmaApply) + " failed");
      }
    }
    // Passing the recorded path makes this work on the same file as before, whatever xsettingsd
    // uses now.
    if (b.xsettingsd_config)
      set_xsettingsd(b.xsettingsd_theme, b.xsettingsd_size, fs::path(*b.xsettingsd_config));
    unlink_home_icons("");
    // Running clients get what they would load now, the root window what it had.
    for (const auto& role : x_cursor_roles())
      for (auto name : role.names)
        if (!x_.change_from_theme(name, std::string(name), b.theme, b.size))
          x_.change_from_theme(name, kRootName, b.theme, b.size);
    x_.define_root_from_theme(b.root_known ? b.root_name : kRootName, b.theme, b.size);
    x_.keep_and_release_previous();
  }

  void link_into_home_icons(const std::string& theme) {
    std::error_code ec;
    fs::create_directories(paths_.home_icons, ec);
    // If both names lead to one folder, the theme is already where libXcursor looks, and a link
    // would stand in the theme's own place.
    if (fs::equivalent(paths_.home_icons, paths_.icons, ec)) return;
    const fs::path link = paths_.home_icons / theme;
    const fs::path target = paths_.icons / theme;
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target) {
      unlink_home_icons(theme);
      return;
    }
    // The link is made under a temporary name and renamed over the old one, so clients find either
    // the old or the new link at any moment. A leftover temporary is removed first, since creating
    // a link over it would fail. If a real folder has the theme's name, the rename fails and that
    // folder stays.
    const fs::path tmp = link.string() + ".tmp-link";
    fs::remove(tmp, ec);
    fs::create_symlink(target, tmp, ec);
    if (!ec && ::rename(tmp.c_str(), link.c_str()) != 0) fs::remove(tmp, ec);
    unlink_home_icons(theme);
  }

  // Removes the links to generated themes in ~/.icons but `keep`; never a folder of the user's.
  void unlink_home_icons(const std::string& keep) {
    std::error_code ec;
    // With a single shared folder the generated themes in it are the themes themselves, and sync()
    // clears those through remove_generated_themes().
    if (fs::equivalent(paths_.home_icons, paths_.icons, ec)) return;
    // A missing folder sets the error code and gives an empty loop.
    for (const auto& e : fs::directory_iterator(paths_.home_icons, ec)) {
      const std::string name = e.path().filename().string();
      if (name == keep || !is_generated_theme(name)) continue;
      std::error_code ec2;
      if (fs::is_symlink(e.path(), ec2)) fs::remove(e.path(), ec2);
    }
  }

 private:
  std::vector<fs::path> system_icon_dirs() {
    std::vector<fs::path> out;
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // Keeps the order of the variable and skips empty parts: "/a::/b" gives /a/icons and /b/icons,
    // followed by the two fixed folders.
    std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
      auto colon = rest.find(':');
      if (auto d = rest.substr(0, colon); !d.empty()) out.push_back(fs::path(d) / "icons");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    out.push_back("/usr/share/icons");
    out.push_back("/usr/share/pixmaps");
    return out;
  }

  // Walks everything the theme inherits, directly or through others. If A inherits B and B
  // inherits "default", A is refused. A theme with no index in any folder ends its branch and
  // counts as fine.
  bool chain_is_safe(const std::string& start) {
    std::vector<fs::path> dirs{paths_.home_icons, paths_.icons};
    for (auto& d : system_icon_dirs()) dirs.push_back(d);
    std::set<std::string> seen;
    std::vector<std::string> todo{start};
    while (!todo.empty()) {
      const std::string t = todo.back();
      todo.pop_back();
      // A slash would make the name a path that leads out of the icon folders.
      if (t == "default" || is_generated_theme(t) || t.find('/') != std::string::npos) return false;
      // A theme met twice is walked once, so themes that inherit each other do not keep this
      // running. The limit below refuses a chain at its 33rd distinct theme.
      if (!seen.insert(t).second) continue;
      if (seen.size() > 32) return false;
      for (const auto& d : dirs) {
        if (auto index = read_text(d / t / "index.theme")) {
          for (auto& i : theme_inherits(*index)) todo.push_back(i);
          // The first folder with an index wins, the user's folders before the system's; an index
          // of the same theme further on is not read.
          break;
        }
      }
    }
    return true;
  }

  void write_default_index(const std::string& text) {
    const fs::path dir = paths_.home_icons / "default";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A missing file compares unequal to any text, so it is written; an identical one is left
    // untouched.
    if (read_text(dir / "index.theme") == text) return;
    if (auto e = ql::write_file_atomic(dir / "index.theme", text, 0644))
      log_line((dir / "index.theme").string() + ": " + e.message());
  }

  // Without a given path it works on the configuration of the running xsettingsd, and does nothing
  // if there is none. With a path it edits that file even when the program is not running.
  void set_xsettingsd(const std::optional<std::string>& theme,
                      const std::optional<std::string>& size,
                      std::optional<fs::path> config = std::nullopt) {
    const auto running = running_xsettingsd(paths_.home);
    if (!running && !config) return;
    const fs::path file = config ? *config : running->config;
    const std::string before = read_text(file).value_or("");
    std::string text = with_xsettingsd_value(before, "Gtk/CursorThemeName", theme);
    text = with_xsettingsd_value(text, "Gtk/CursorThemeSize", size);
    if (text != before) {
      if (auto e = ql::write_file_atomic(file, text, 0644)) {
        log_line(file.string() + ": " + e.message());
        return;
      }
    }
    // xsettingsd reads its configuration again on SIGHUP.
    if (running && running->config == file && text != before) ::kill(running->pid, SIGHUP);
  }

  const PointerPaths& paths_;
  XPointer& x_;
};

}  // namespace

// The record lies beside the registry file, so the saved pointer and the values that replaced it
// are kept together.
PointerPaths PointerPaths::from_environment() {
  PointerPaths p;
  const char* home = std::getenv("HOME");
  p.home = home && *home ? home : "/tmp";
  p.icons = env_dir("XDG_DATA_HOME", p.home / ".local" / "share") / "icons";
  p.home_icons = p.home / ".icons";
  p.config_home = env_dir("XDG_CONFIG_HOME", p.home / ".config");
  p.record = default_registry_file().parent_path() / "pointer-before.json";
  return p;
}

std::error_code DesktopPointer::sync(Registry& registry, std::optional<std::uint32_t> size) {
  // Whether cursor files are named and whether a record exists give four cases. Files without a
  // record are a first change and files with one a change of skin; no files with a record means
  // putting back, and neither means there is just sweeping to do.
  const CursorValues values = read_cursor_values(registry);
  const auto record = load_record(paths_.record);
  if (values.files.empty()) {
    // The default scheme: the user's own pointer, as it was before the first change.
    if (!record) {
      remove_generated_themes(paths_.icons, "");
      return {};
    }
    auto x = XPointer::open();
    if (!x) {
      log_line("cannot put the previous pointer back: " + x.error().message());
      return x.error();
    }
    Session session(paths_, **x);
    session.put_back(*record);
    if (listener_) listener_(record->theme, record->size);
    remove_generated_themes(paths_.icons, "");
    std::error_code ec;
    // The record goes last. If the X server cannot be reached, the return above leaves it in place
    // and a later call can still put the pointer back.
    fs::remove(paths_.record, ec);
    return {};
  }

  // Opened before any file is read or written, so without an X server the desktop and the disk
  // stay as they are.
  auto x = XPointer::open();
  if (!x) {
    log_line("cannot change the pointer: " + x.error().message());
    return x.error();
  }
  Session session(paths_, **x);
  // A size from the caller wins over the registry's and does not pass through the 32 to 256 check.
  const std::uint32_t base = size.value_or(values.base_size);

  // Entry i belongs to values.files[i]. The same bytes serve the fingerprint and the decoding, so
  // the two agree even if a file changes on disk meanwhile.
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& f : values.files) {
    auto bytes = ql::read_file(f.path, skin::kMaxCursorFileBytes);
    if (!bytes) {
      log_line(f.path.string() + ": " + bytes.error().message());
      return bytes.error();
    }
    contents.emplace_back(std::string(f.role->value), std::move(*bytes));
  }

  // An existing record is kept through later changes of skin, so going from skin A to skin B still
  // leads back to the user's pointer and not to A.
  const PointerBefore before = record ? *record : session.capture();
  ThemeSource source;
  // The folder of the first cursor file gives the name: for /skins/Blue/arrow.cur it is made from
  // "Blue".
  source.name =
      "lumetto-" + skin_id_of_folder(values.files.front().path.parent_path().filename().string());
  source.inherits = session.inherits_for(before);
  source.sizes = theme_sizes(base);
  // Sizes and fallback themes count along with the file contents, so the same skin at another size
  // is written anew.
  source.fingerprint = theme_fingerprint(contents, source.sizes, source.inherits);
  // Nothing changed since the theme was written (a start-up, the same skin again): keep it.
  const bool write = written_fingerprint(paths_.icons / source.name) != source.fingerprint;
  if (write) {
    // The files are decoded side by side: the apply waits for all of them.
    std::vector<std::future<std::expected<skin::StateData, std::string>>> decoded;
    // The tasks refer to contents and values, which must not change until they are done. The index
    // is captured by value because the loop moves on while they run.
    for (std::size_t i = 0; i < values.files.size(); ++i)
      decoded.push_back(std::async(std::launch::async, [&, i] {
        return decode_cursor_state(contents[i].second, values.files[i].path,
                                   values.files[i].role->role);
      }));
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < values.files.size(); ++i) {
      // Results are collected in file order even after a failure, so the message logged is that of
      // the first failing file, whichever task ended first.
      auto state = decoded[i].get();
      if (!state) {
        if (!failure) failure = state.error();
        continue;
      }
      source.states.emplace(values.files[i].role->role, std::move(*state));
    }
    // One undecodable file stops the whole change. At this point neither the record nor the theme
    // has been written.
    if (failure) {
      log_line(*failure);
      return make_error_code(PointerError::kUndecodable);
    }
  }
  // The previous values are on disk before anything of them changes.
  if (!record) {
    std::error_code ec;
    fs::create_directories(paths_.record.parent_path(), ec);
    // A failure here ends the change, as put_back() would have nothing to go by. The file is
    // readable by its owner alone, since it holds the user's full X resources.
    if (auto e = ql::write_file_atomic(paths_.record, ql::dump_compact(to_json(before)), 0600)) {
      log_line(paths_.record.string() + ": " + e.message());
      return e;
    }
  }
  if (write) {
    if (auto e = write_theme(paths_.icons, source)) {
      log_line("cannot write the theme under " + paths_.icons.string() + ": " + e.message());
      return e;
    }
  }
  // Runs even if the theme on disk was kept: after a new login the X resources and the running
  // clients may still need it.
  session.apply(source.name, base, values.files);
  if (listener_) listener_(source.name, base);
  // Older themes are removed after the switch, so the settings do not point at a folder that is
  // already gone.
  remove_generated_themes(paths_.icons, source.name);
  return {};
}

std::error_code DesktopPointer::resume(Registry& registry, bool skin_applied) {
  std::error_code ec;
  // A record without an applied skin still leads to sync(), which puts the pointer back if the
  // registry names no cursor files. With neither, the desktop is left alone and no X connection is
  // opened.
  if (!skin_applied && !fs::exists(paths_.record, ec)) return {};
  return sync(registry);
}

}  // namespace app::platform
