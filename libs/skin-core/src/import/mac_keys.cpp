// The built-in list of macOS cursor identifiers and the macOS cursor names of the roles.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "skin/cape.h"

namespace skin {
namespace {

// macKeyList.json, kept as it ships.
constexpr std::string_view kMacKeyList = R"json({
  "macResourcesList": [
    {"annotation": "正常选择 Arrow", "keyName": "Arrow", "keyValue": "com.apple.coregraphics.Arrow"},
    {"annotation": "正常选择 ArrowS（macOS 26+ 实际渲染的就是这个，老系统上注册无害）", "keyName": "Arrow", "keyValue": "com.apple.coregraphics.ArrowS"},
    {"annotation": "帮助选择 Help", "keyName": "Help", "keyValue": "com.apple.cursor.40"},
    {"annotation": "不可用 Forbidden", "keyName": "Forbidden", "keyValue": "com.apple.cursor.3"},
    {"annotation": "等待 Wait", "keyName": "Wait", "keyValue": "com.apple.coregraphics.Wait"},
    {"annotation": "忙 Busy", "keyName": "Wait", "keyValue": "com.apple.cursor.4"},
    {"annotation": "精确选择 Crosshair2", "keyName": "Crosshair", "keyValue": "com.apple.cursor.8"},
    {"annotation": "精确选择 Crosshair", "keyName": "Crosshair", "keyValue": "com.apple.cursor.7"},
    {"annotation": "文本选择 IBeam", "keyName": "IBeam", "keyValue": "com.apple.coregraphics.IBeam"},
    {"annotation": "文本选择 IBeamS（macOS 26+ 实际渲染的就是这个，老系统上注册无害）", "keyName": "IBeam", "keyValue": "com.apple.coregraphics.IBeamS"},
    {"annotation": "移动 Move", "keyName": "Move", "keyValue": "com.apple.coregraphics.Move"},
    {"annotation": "链接选择 Pointing", "keyName": "Pointing", "keyValue": "com.apple.cursor.13"},
    {"annotation": "链接选择 Link", "keyName": "Pointing", "keyValue": "com.apple.cursor.2"},
    {"annotation": "拖拽复制 Copy Drag", "keyName": "Copy", "keyValue": "com.apple.cursor.5"},
    {"annotation": "复制 Copy", "keyName": "Copy", "keyValue": "com.apple.coregraphics.Copy"},
    {"annotation": "放大 ZoomIn", "keyName": "ZoomIn", "keyValue": "com.apple.cursor.42"},
    {"annotation": "缩小 ZoomOut", "keyName": "ZoomOut", "keyValue": "com.apple.cursor.43"},
    {"annotation": "创建快捷方式 Alias", "keyName": "Alias", "keyValue": "com.apple.coregraphics.Alias"},
    {"annotation": "沿对角线调整大小1 Window NW-SE", "keyName": "WindowNWSE", "keyValue": "com.apple.cursor.34"},
    {"annotation": "沿对角线调整大小2 Window NE-SW", "keyName": "WindowNESW", "keyValue": "com.apple.cursor.30"},
    {"annotation": "垂直调整大小 Window N-S", "keyName": "WindowNS", "keyValue": "com.apple.cursor.32"},
    {"annotation": "水平调整大小 Window E-W", "keyName": "WindowEW", "keyValue": "com.apple.cursor.28"}
  ]
})json";

// The views point into string literals, so a table row owns nothing and stays valid for the whole
// run.
struct MacName {
  std::string_view name;
  CursorRole role;
};
// Names are matched exactly, case included. A keyName added to kMacKeyList needs a row here too;
// without one, build_mac_keys leaves its entries out and reports nothing.
constexpr MacName kMacNames[] = {
    {"Arrow", CursorRole::kArrow},         {"Help", CursorRole::kHelp},
    {"Forbidden", CursorRole::kNo},        {"Wait", CursorRole::kWait},
    {"Crosshair", CursorRole::kCrosshair}, {"IBeam", CursorRole::kIbeam},
    {"Move", CursorRole::kMove},           {"Pointing", CursorRole::kHand},
    {"Copy", CursorRole::kCopy},           {"ZoomIn", CursorRole::kZoomIn},
    {"ZoomOut", CursorRole::kZoomOut},     {"Alias", CursorRole::kAlias},
    {"WindowNWSE", CursorRole::kNwse},     {"WindowNESW", CursorRole::kNesw},
    {"WindowNS", CursorRole::kNs},         {"WindowEW", CursorRole::kWe},
};

// The list is compiled in, so a bad shape cannot be cured at run time and ends the process. Being
// noreturn, it lets build_mac_keys carry on after a failed check as if the check had held.
[[noreturn]] void bad_builtin_list() {
  std::fputs("macKeyList.json 格式不对\n", stderr);
  std::abort();
}

// Keeps the order of the list and does not merge roles: "Arrow" appears with two keyValues, so
// kArrow yields two MacKey items. A caller looking up a role must expect several hits.
std::vector<MacKey> build_mac_keys() {
  // With exceptions off, a syntax error gives a discarded value. That value is not an object, so
  // the next test catches it as well.
  const auto doc = nlohmann::json::parse(kMacKeyList, nullptr, /*allow_exceptions=*/false);
  // The order matters: doc is const, and operator[] on a const json must not be given an absent
  // key, so contains has to come first.
  if (!doc.is_object() || !doc.contains("macResourcesList") ||
      !doc["macResourcesList"].is_array()) {
    bad_builtin_list();
  }
  std::vector<MacKey> keys;
  for (const auto& item : doc["macResourcesList"]) {
    // Presence and type are settled here because get_ref below needs a stored string.
    if (!item.is_object() || !item.contains("keyName") || !item["keyName"].is_string() ||
        !item.contains("keyValue") || !item["keyValue"].is_string()) {
      bad_builtin_list();
    }
    // An unknown name only drops its own entry, while a wrongly shaped item aborts.
    if (auto role = parse_mac_role(item["keyName"].get_ref<const std::string&>())) {
      keys.push_back(MacKey{*role, item["keyValue"].get<std::string>()});
    }
  }
  return keys;
}

}  // namespace

// Compares in full, so "WindowNS" gives kNs, while "windowns" and an empty name give nullopt.
std::optional<CursorRole> parse_mac_role(std::string_view name) {
  for (const MacName& m : kMacNames) {
    if (m.name == name) return m.role;
  }
  return std::nullopt;
}

// The reference points to a static, so callers may keep it without copying.
const std::vector<MacKey>& load_mac_keys() {
  // Built by the first caller; the others wait for it, then read without a lock.
  static const std::vector<MacKey> keys = build_mac_keys();
  return keys;
}

}  // namespace skin
