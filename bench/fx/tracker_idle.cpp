// The pointer tracker at rest: its CPU share of one core while the pointer does not move, on a
// private Xvfb. Prints its figures; nothing is asserted.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "effects/fx_tracker.h"
#include "platform/pointer.h"
#include "tests/support/fake_shell.h"
#include "tests/unit/effects/xvfb_display.h"

namespace {

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// User plus system time of another process, from /proc.
double other_cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / sysconf(_SC_CLK_TCK);
}

// The same 8 ms wake-ups with no work: what the machine charges for the sleeping alone.
double bare_sleep_share(double seconds) {
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds))
    std::this_thread::sleep_for(app::kTrackerPass);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100 * (process_cpu_seconds() - cpu0) / wall;
}

// The same wake-ups with one pointer sample each (one X round trip), and nothing else: the floor
// of any tracker that asks the X server every pass.
double sample_loop_share(double seconds) {
  auto input = app::open_pointer_input();
  if (!input) return -1;
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    (void)(*input)->sample();
    std::this_thread::sleep_for(app::kTrackerPass);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100 * (process_cpu_seconds() - cpu0) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  app::testing::XvfbDisplay xvfb("1920x1080x24");
  app::testing::FakeShell shell;  // records the events; no window
  app::TrackerLinks links{std::make_shared<std::atomic<bool>>(true),
                          std::make_shared<std::atomic<bool>>(false),
                          std::make_shared<std::atomic<std::uint64_t>>(0)};
  app::FxTracker tracker;
  if (auto started = tracker.start(shell, links); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  // Past the first pass (the one event of a pointer at rest) before measuring.
  while (links.events->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu0 = process_cpu_seconds();
  const double server0 = other_cpu_seconds(xvfb.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = process_cpu_seconds() - cpu0;
  const double server = other_cpu_seconds(xvfb.pid()) - server0;
  links.running->store(false);
  tracker.wait_ended(std::chrono::seconds(2));
  const double baseline = bare_sleep_share(seconds / 2);
  const double sampling = sample_loop_share(seconds / 2);
  std::printf(
      "tracker at rest over %.1f s: %.3f %% of one core (program), X server %.3f %%; events "
      "sent %llu (1 expected); on this machine now a bare 8 ms sleep loop costs %.3f %%, the same "
      "loop with one pointer sample a pass %.3f %%\n",
      wall, 100 * cpu / wall, 100 * server / wall,
      static_cast<unsigned long long>(links.events->load()), baseline, sampling);
  return 0;
}
