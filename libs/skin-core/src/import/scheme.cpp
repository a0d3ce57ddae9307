// Windows cursor scheme files (.inf): text decoding, [Strings] expansion, the cursor and
// scheme lines, and the name aliases that match pack files to roles.
#include "skin/scheme.h"

#include <array>
#include <utility>
#include <vector>

#include "import/text.h"

namespace skin {
namespace {

// Covers the first 17 entries of kAllRoles. registry_name must give a value for each of them,
// since its result is dereferenced without a test.
constexpr std::size_t kRegistryRoles = 17;

// A UTF-16LE mark decides at once; a UTF-8 mark is only dropped. What remains counts as UTF-8 when
// all of it is valid and as GBK otherwise. GBK has to come last because its conversion accepts any
// bytes and so could never pass the data on.
std::string decode_inf_text(std::span<const std::uint8_t> data) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    return text::utf16le_to_utf8(data.subspan(2));
  }
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data = data.subspan(3);
  }
  if (text::is_valid_utf8(data)) return std::string(data.begin(), data.end());
  return text::gbk_to_utf8(data);
}

// The views point into `all`, which must outlive them. What follows the last line feed is a line
// too, even when empty, and '\r' is cut only in front of a '\n': "a\r\nb" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view all) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = all.find('\n', start);
    std::string_view line =
        all.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Cuts at every ',' outside double quotes; the quotes themselves are dropped.
std::vector<std::string> split_fields(std::string_view line) {
  // `HKCU,"a,b",,x` gives four fields: `HKCU`, `a,b`, an empty one and `x`. Empty fields must
  // stay, because the caller picks fields by position. An unclosed quote takes in the commas up to
  // the end of the line.
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back(text::trim(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  fields.emplace_back(text::trim(current));
  return fields;
}

// Removes whole runs of quotes at both ends, paired or not, and leaves those inside the value.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// The result is an index into kAllRoles; ASCII case does not matter.
std::optional<std::size_t> registry_position(std::string_view name) {
  for (std::size_t i = 0; i < kRegistryRoles; ++i) {
    if (text::iequals_ascii(*registry_name(kAllRoles[i]), name)) return i;
  }
  return std::nullopt;
}

// The views refer to string literals, so they stay valid for the whole run.
struct Aliases {
  CursorRole role;
  std::vector<std::string_view> names;
};

// Every alias is already a normalised stem: lower case, without " ()-._".
const std::array<Aliases, kRoleCount>& role_aliases() {
  // Built once, on the first call. alias_role takes the first match, so an alias listed under two
  // roles would go to the upper one.
  static const std::array<Aliases, kRoleCount> table = {{
      {CursorRole::kArrow,
       {"arrow", "normal", "normalselect", "pointer", "default", "正常选择", "普通选择", "正常",
        "箭头"}},
      {CursorRole::kHelp, {"help", "helpselect", "帮助选择", "帮助"}},
      {CursorRole::kAppStarting,
       {"working", "workinginbackground", "appstarting", "background", "work", "progress",
        "后台运行", "后台", "工作"}},
      {CursorRole::kWait, {"busy", "wait", "忙", "忙碌"}},
      {CursorRole::kCrosshair,
       {"precision", "precisionselect", "cross", "crosshair", "精确选择", "精确", "十字"}},
      {CursorRole::kIbeam, {"text", "textselect", "ibeam", "beam", "文本选择", "文本"}},
      {CursorRole::kPen, {"handwriting", "pen", "nwpen", "手写"}},
      {CursorRole::kNo, {"unavailable", "no", "notallowed", "forbidden", "不可用"}},
      {CursorRole::kNs,
       {"vertical", "vert", "verticalresize", "ns", "sizens", "垂直调整大小", "垂直调整", "垂直"}},
      {CursorRole::kWe,
       {"horizontal", "horz", "horizontalresize", "we", "ew", "sizewe", "水平调整大小", "水平调整",
        "水平"}},
      {CursorRole::kNwse,
       {"diagonal1", "dgn1", "diagonalresize1", "nwse", "sizenwse", "沿对角线调整大小1",
        "对角线调整1", "对角线1"}},
      {CursorRole::kNesw,
       {"diagonal2", "dgn2", "diagonalresize2", "nesw", "sizenesw", "沿对角线调整大小2",
        "对角线调整2", "对角线2"}},
      {CursorRole::kMove, {"move", "sizeall", "allscroll", "移动"}},
      {CursorRole::kUp,
       {"alternate", "alternateselect", "up", "uparrow", "候选", "备用", "候选选择"}},
      {CursorRole::kHand, {"link", "linkselect", "hand", "链接选择", "链接"}},
      {CursorRole::kPin, {"pin", "location", "locationselect", "位置选择", "位置"}},
      {CursorRole::kPerson, {"person", "personselect", "个人选择", "人员选择", "个人"}},
      {CursorRole::kCopy, {"copy", "复制"}},
      {CursorRole::kZoomIn, {"zoomin", "放大"}},
      {CursorRole::kZoomOut, {"zoomout", "缩小"}},
      {CursorRole::kAlias, {"alias", "shortcut", "makealias", "快捷方式", "替身"}},
  }};
  return table;
}

}  // namespace

// Puts the [Strings] values in place of each %name%, then passes the result through the separator
// cut and trim. With b = "x.cur" and no entry for a, `%a%\%b%` becomes `%a%\x.cur` before that
// cut. Inserted text is not scanned again, so a value that itself holds %name% is not expanded
// further.
std::string read_inf(std::string_view value, const InfStrings& strings) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t open = value.find('%', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(value.substr(i, open - i));
    const std::string_view name = value.substr(open + 1, close - open - 1);
    // The keys in `strings` were stored in lower case, so the name is lowered before the lookup.
    if (auto it = strings.find(text::ascii_lower(name)); it != strings.end()) {
      out.append(it->second);
    } else {
      // An unknown name stays as written, with both percent signs.
      out.append(value.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  // Takes the text after the last pair; a lone '%' without a partner is kept here too.
  if (i < value.size()) out.append(value.substr(i));
  return std::string(text::trim(text::after_last_separator(out)));
}

// Splits first and expands afterwards, so a comma inside a [Strings] value does not start a new
// piece. Empty pieces are kept because a piece's index is its role position: "a,,b" gives three
// pieces, the second one empty.
std::vector<std::string> split_inf_list(std::string_view value, const InfStrings& strings) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    pieces.push_back(
        read_inf(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                     : comma - start),
                 strings));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Works in two passes: the first fills `strings` and sets the other lines aside, the second
// interprets them. A %name% is therefore resolved even when [Strings] comes after the lines that
// use it. The collected views point into `all`, which has to live until the second pass is done.
Scheme read_scheme(std::span<const std::uint8_t> data) {
  const std::string all = decode_inf_text(data);
  InfStrings strings;
  std::vector<std::string_view> collected;
  std::string section;
  for (std::string_view raw : split_lines(all)) {
    const std::string_view line = text::trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = text::ascii_lower(text::trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (section == "strings") {
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      // A key given twice keeps its last value.
      strings[text::ascii_lower(text::trim(line.substr(0, eq)))] =
          std::string(strip_quotes(text::trim(line.substr(eq + 1))));
      continue;
    }
    // Lines of every other section, and those before the first header, land here; the tests on
    // root and key below pick out the ones that matter.
    collected.push_back(line);
  }

  Scheme scheme;
  std::optional<std::vector<std::string>> scheme_list;
  for (std::string_view line : collected) {
    const std::vector<std::string> fields = split_fields(line);
    // Fields 0, 1, 2 and 4 hold the root, key, value name and data; field 3 is not read. Five
    // fields are needed so that index 4 exists.
    if (fields.size() < 5 || !text::iequals_ascii(fields[0], "HKCU")) continue;
    std::string key = fields[1];
    for (char& c : key) {
      if (c == '/') c = '\\';
    }
    key = text::ascii_lower(key);
    if (key == "control panel\\cursors") {
      const auto pos = registry_position(fields[2]);
      if (!pos) continue;
      std::string file = read_inf(fields[4], strings);
      // A line with an empty file name leaves an earlier one for the same role in place; otherwise
      // the later line wins.
      if (!file.empty()) {
        scheme.files[std::string(*registry_name(kAllRoles[*pos]))] = std::move(file);
      }
    } else if (key == "control panel\\cursors\\schemes") {
      // split_fields has already dropped the quotes that held the list together as one field, so
      // its commas can be split here. A later schemes line replaces an earlier one.
      scheme_list = split_inf_list(fields[4], strings);
    }
  }
  // Piece i belongs to kAllRoles[i]. Pieces past the seventeenth are ignored, and a shorter list
  // leaves the later roles without a file.
  if (scheme_list) {
    // Cursor lines win over the scheme line whatever their order in the file.
    for (std::size_t i = 0; i < kRegistryRoles && i < scheme_list->size(); ++i) {
      if ((*scheme_list)[i].empty()) continue;
      scheme.files.try_emplace(std::string(*registry_name(kAllRoles[i])), (*scheme_list)[i]);
    }
  }
  if (auto it = strings.find("scheme_name"); it != strings.end() && !text::is_blank(it->second)) {
    scheme.name = it->second;
  }
  return scheme;
}

// Matches the whole normalised stem, never a part of it: "Diagonal Resize 1.cur" becomes
// "diagonalresize1" and gives kNwse, while "my arrow.cur" becomes "myarrow" and gives none.
std::optional<CursorRole> alias_role(std::string_view file_name) {
  std::string_view stem = text::after_last_separator(file_name);
  // Only the last extension is cut; dots before it are dropped in the loop below.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos) {
    stem = stem.substr(0, dot);
  }
  std::string normalised;
  // Going byte by byte is enough: the dropped characters are ASCII, and no byte of a multi-byte
  // UTF-8 sequence has an ASCII value.
  for (char c : text::unicode_lower(stem)) {
    if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_') continue;
    normalised.push_back(c);
  }
  for (const Aliases& entry : role_aliases()) {
    for (std::string_view alias : entry.names) {
      if (alias == normalised) return entry.role;
    }
  }
  return std::nullopt;
}

}  // namespace skin
