#include "create/draft.h"

namespace app {

std::atomic<std::uint64_t>& draft_session_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

Draft new_draft() {
  Draft d;
  d.skin.name = "Untitled";
  d.session = draft_session_counter().fetch_add(1);
  return d;
}

}  // namespace app
