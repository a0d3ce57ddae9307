/*
 * Checks that successive drafts get consecutive sessions and start clean, and that dirty() follows
 * from comparing revision with saved: dirty at revision 1, clean once saved is 1.
 */
#include "create/draft.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Draft, NewDraftsTakeIncreasingSessionsAndStartClean) {
  Draft a = new_draft();
  Draft b = new_draft();
  EXPECT_EQ(b.session, a.session + 1);
  EXPECT_EQ(a.skin.name, "Untitled");
  EXPECT_TRUE(a.skin.states.empty());
  EXPECT_EQ(a.revision, 0u);
  EXPECT_FALSE(a.id);
  EXPECT_FALSE(a.saved);
  EXPECT_FALSE(a.dirty());
  a.revision = 1;
  EXPECT_TRUE(a.dirty());
  a.saved = 1;
  EXPECT_FALSE(a.dirty());
}

}  // namespace
}  // namespace app
