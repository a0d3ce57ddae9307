// Applies a skin to the desktop pointer and restores it, over and over, until it is killed:
// the kill -9 test of the pointer tests stops it at arbitrary points.
//   pointer-churn ROOT ARROW
// ROOT holds the registry (state/registry.json), the record (state/pointer-before.json), the
// data folder's icons (data/icons) and the home folder (home). A line is written after each
// apply ("a") and each restore ("r"); the skin is one value (Arrow), so that the registry
// names the skin or the defaults at every moment.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/desktop_pointer.h"
#include "platform/linux/registry_store.h"

namespace fs = std::filesystem;
using namespace app::platform;

namespace {

std::vector<std::uint8_t> wide(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (unsigned char c : text) out.insert(out.end(), {c, 0});
  out.insert(out.end(), {0, 0});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path root = argv[1];
  PointerPaths paths{root / "home", root / "data" / "icons", root / "home" / ".icons",
                     root / "config", root / "state" / "pointer-before.json"};
  FileRegistry reg(root / "state" / "registry.json");
  DesktopPointer pointer(paths);
  for (;;) {
    auto k = reg.create_key("Control Panel\\Cursors");
    reg.set_value(k->first, "Arrow", kRegExpandSz, wide(argv[2]));
    reg.close_key(k->first);
    if (pointer.sync(reg)) return 1;
    std::puts("a");
    std::fflush(stdout);
    k = reg.create_key("Control Panel\\Cursors");
    reg.delete_value(k->first, "Arrow");
    reg.close_key(k->first);
    if (pointer.sync(reg)) return 1;
    std::puts("r");
    std::fflush(stdout);
  }
}
