// Test builds only: LUMETTO_TEST_WATCHDOG_MS shortens the self-test watchdog of every mode, so
// the end-to-end checks can see it fire.
#include <cstdlib>
#include <string>

#include "app/selftest.h"

namespace app {

void apply_selftest_test_overrides() {
  const char* ms = std::getenv("LUMETTO_TEST_WATCHDOG_MS");
  if (!ms || !*ms) return;
  auto t = selftest_timings();
  t.watchdog = t.watchdog_long = std::chrono::milliseconds(std::stoll(ms));
  set_selftest_timings(t);
}

}  // namespace app
