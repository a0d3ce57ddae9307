/*
 * Checks three concurrency helpers: a mutex handed on in order of arrival, a pool whose tasks wait
 * for one another, and a call that turns a thrown exception into an error value.
 */
#include "ql/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(FairMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  ql::FairMutex m;
  std::mutex order_mu;
  std::vector<int> order;
  // Held here while all six threads line up, so the order recorded later is the order in which the
  // mutex serves its waiters.
  m.lock();
  std::vector<std::thread> threads;
  std::atomic<int> queued{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      ++queued;
      std::lock_guard lock(m);
      std::lock_guard o(order_mu);
      order.push_back(i);
    });
    // Let each thread take its ticket before the next one starts.
    while (queued.load() <= i) std::this_thread::yield();
    // queued goes up before the thread asks for m, so the count alone does not show that it is
    // waiting; the pause gives it time to reach lock().
    std::this_thread::sleep_for(20ms);
  }
  m.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(ElasticPool, LongTasksDoNotHoldBackShortOnes) {
  // Every task blocks until all have started: only a pool that grows can finish them.
  ql::ElasticPool pool("test", 64);
  constexpr int kTasks = 40;
  std::atomic<int> started{0}, done{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      ++started;
      while (started.load() < kTasks) std::this_thread::sleep_for(1ms);
      ++done;
    });
  }
  // Polls at most 5000 times, so tasks that never all start lead to the failed check below.
  for (int i = 0; i < 5000 && done.load() < kTasks; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), kTasks);
}

TEST(WaitBlocking, AnExceptionBecomesOther) {
  auto r = ql::wait_blocking(
      []() -> std::expected<int, ql::AppError> { throw std::runtime_error("job failed"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ql::AppError::Kind::Other);
  EXPECT_EQ(r.error().message(), "job failed");
  auto ok = ql::wait_blocking([]() -> std::expected<int, ql::AppError> { return 7; });
  EXPECT_EQ(*ok, 7);
}

}  // namespace
