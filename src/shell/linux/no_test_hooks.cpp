// A release build has no test hooks.
#include "shell/linux/shell_parts.h"

namespace app {

std::unique_ptr<ShellTestHooks> make_test_hooks(DesktopShell&, Router&) { return nullptr; }

}  // namespace app
