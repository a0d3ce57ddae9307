// Independent jobs spread over a few threads, with the outcome of a serial loop: the first
// job (in index order) that fails or throws decides the result.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace skin::detail {

// At most this many threads per call, the calling one included: the callers already run
// on a pool of their own, so one call must not take the whole machine.
inline constexpr unsigned kMaxJobThreads = 16;

// Threads worth using for n jobs here.
inline unsigned job_threads(std::size_t n) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({n, hw, kMaxJobThreads}));
}

// Runs job(i) for i = 0 ... n - 1, job returning false for a failure, on up to `threads`
// threads of which the calling one is the first. Returns the lowest i whose job failed or
// threw, or n when every job succeeded; when that job threw, its exception is rethrown
// instead. Jobs above a failed one may be skipped; every job below it runs. All threads
// are joined before returning.
template <class Job>
std::size_t run_ordered(std::size_t n, unsigned threads, const Job& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_bad{n};
  std::vector<std::exception_ptr> thrown(n);
  auto work = [&] {
    for (;;) {
      // Indices are handed out in increasing order, so once one above a failure comes up
      // every later one is above it too.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n || i > first_bad.load(std::memory_order_relaxed)) return;
      bool ok = false;
      try {
        ok = job(i);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
      if (ok) continue;
      std::size_t seen = first_bad.load(std::memory_order_relaxed);
      while (i < seen && !first_bad.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones started (and this one) do the rest
      }
    }
    work();
  }  // joined here, which also publishes the helpers' results to this thread
  const std::size_t bad = first_bad.load();
  if (bad < n && thrown[bad]) std::rethrow_exception(thrown[bad]);
  return bad;
}

}  // namespace skin::detail
