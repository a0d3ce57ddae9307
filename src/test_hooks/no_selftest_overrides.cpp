// A release build keeps the self-test durations as they are.
#include "app/selftest.h"

namespace app {

void apply_selftest_test_overrides() {}

}  // namespace app
