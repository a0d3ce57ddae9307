#include "platform/token_seal.h"

namespace app::platform {

// session.json is 0600 in a 0700 folder here; there is no user-bound key store to seal with.
const ql::TokenSeal* token_seal() { return nullptr; }

}  // namespace app::platform
