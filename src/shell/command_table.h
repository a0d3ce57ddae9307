// Every command of the program, one row each: name, how it runs, its body, and its area.
#pragma once

#include <span>
#include <string_view>

#include "app/router.h"

namespace app {

enum class Area { App, Api, Cursor, Fx, Studio, Tray, Update, Selftest };

struct CommandRow {
  std::string_view name;
  Mode mode;
  Reply (*body)(CommandContext&);
  Area area;
};

std::span<const CommandRow> command_table();

// Called once at start, before the event loop runs.
void register_all_commands(Router& router);

// One area's commands only, for tests that want a small router.
void register_commands(Router& router, Area area);

}  // namespace app
