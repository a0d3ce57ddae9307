// The two pools that run command bodies and their blocking jobs.
//
// Command bodies run on the runtime pool and may wait a long time (35 s long polls,
// hour-long uploads), so the pool grows on demand instead of queueing behind them.
// Unpacking, decoding, rendering and registry jobs run on a separate blocking pool, so a
// body waiting for its job can never starve that job. The creation studio's jobs (a draft's
// pack scans, imports and packaging, one at a time behind the draft lock) have a pool of
// their own, so that however many of them queue, cursor, try-on and registry jobs never
// wait behind them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "ql/app_error.h"

namespace ql {

class ElasticPool {
 public:
  ElasticPool(std::string name, std::size_t max_threads);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues the task; starts a new thread when no worker is idle and the cap allows.
  void post(std::function<void()> task);
  std::size_t threads() const;

  struct Shared;  // the queue and counters, shared with the detached workers

 private:
  std::shared_ptr<Shared> shared_;
};

class Runtime {
 public:
  Runtime();
  // The process-wide runtime.
  static Runtime& global();

  void spawn(std::function<void()> task) { runtime_.post(std::move(task)); }

  // Runs fn on the blocking pool and answers its future.
  template <class F>
  auto blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    return run_on(blocking_, std::forward<F>(fn));
  }

  // Runs fn on the studio pool and answers its future.
  template <class F>
  auto studio(F&& fn) -> std::future<std::invoke_result_t<F>> {
    return run_on(studio_, std::forward<F>(fn));
  }

  ElasticPool& runtime_pool() { return runtime_; }
  ElasticPool& blocking_pool() { return blocking_; }
  ElasticPool& studio_pool() { return studio_; }

 private:
  template <class F>
  static auto run_on(ElasticPool& pool, F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    pool.post([task] { (*task)(); });
    return fut;
  }

  ElasticPool runtime_;
  ElasticPool blocking_;
  ElasticPool studio_;
};

// A mutex that hands itself to waiters in the order they asked for it (a ticket lock), for
// operations that must run one at a time and in turn, whatever the scheduler does.
class FairMutex {
 public:
  void lock() {
    std::unique_lock lk(mu_);
    const std::uint64_t ticket = next_++;
    cv_.wait(lk, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard lk(mu_);
    ++serving_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// Runs a job that answers std::expected<T, AppError> on the blocking pool and waits for it;
// a job that ends by an exception answers Other with the exception's text.
template <class R>
R wait_job(std::future<R> fut) {
  try {
    return fut.get();
  } catch (const std::exception& e) {
    return std::unexpected(AppError::other(e.what()));
  }
}

template <class F>
auto wait_blocking(F&& fn) -> std::invoke_result_t<F> {
  return wait_job(Runtime::global().blocking(std::forward<F>(fn)));
}

// The same on the studio pool.
template <class F>
auto wait_studio(F&& fn) -> std::invoke_result_t<F> {
  return wait_job(Runtime::global().studio(std::forward<F>(fn)));
}

}  // namespace ql
