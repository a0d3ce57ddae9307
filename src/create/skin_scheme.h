// The `skin` URI scheme: draft/{state key}/{frame number} answers that frame of the current
// draft as PNG, encoded on demand; anything else answers 404.
#pragma once

#include <string>

#include "platform/shell.h"

namespace app {

struct AppState;
class Router;

// The answer for a path (leading '/' and query already removed by the shell), under the
// draft lock.
SkinAnswer render_skin_frame(std::string path, AppState& core);

// 200 image/png with the bytes, or 404 with no type and no body.
SkinAnswer png_response(std::optional<std::vector<std::uint8_t>> png);

// The handler the shell calls on its bounded pool; 404 until set-up has registered the state.
SkinHandler skin_scheme_handler(Router& router);

}  // namespace app
