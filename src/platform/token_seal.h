// The seal that keeps the session token at rest: the user-bound data protection API on Windows
// (platform/win32/token_seal_win32.cpp); none here, where session.json's access rights keep it.
#pragma once

#include "ql/session.h"

namespace app::platform {

// The process-wide seal, or nullptr when the token is kept as it is.
const ql::TokenSeal* token_seal();

}  // namespace app::platform
