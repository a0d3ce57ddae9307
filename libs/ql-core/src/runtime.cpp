/*
 * Runs queued tasks on thread pools that grow on demand and shrink when idle, and keeps three such
 * pools in one process-wide Runtime. post queues a task and then either starts a detached worker
 * or wakes a waiting one; workers take tasks in the order queued. The queue and the counters sit
 * in a block guarded by one mutex and co-owned by the workers, so it outlives the pool object
 * while a worker still runs.
 */
#include "ql/runtime.h"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace ql {

struct ElasticPool::Shared {
  std::string name;
  std::size_t max_threads;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {
constexpr auto kIdleExit = std::chrono::seconds(30);

void worker(std::shared_ptr<ElasticPool::Shared> s);
}  // namespace

ElasticPool::ElasticPool(std::string name, std::size_t max_threads)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ElasticPool::~ElasticPool() {
  // Workers hold the shared block; they finish what is queued and leave.
  std::lock_guard lock(shared_->mu);
  shared_->stopping = true;
  shared_->cv.notify_all();
}

void ElasticPool::post(std::function<void()> task) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mu);
    shared_->queue.push_back(std::move(task));
    // A notified worker counts as idle until it runs again, so idle is compared with the queue
    // length and not with zero: one idle worker and two queued tasks start a thread.
    if (shared_->idle < shared_->queue.size() && shared_->threads < shared_->max_threads) {
      // Counted under the lock, before the thread exists, so that concurrent posts cannot exceed
      // max_threads.
      ++shared_->threads;
      start = true;
    } else {
      shared_->cv.notify_one();
    }
  }
  if (start) {
    std::thread(worker, shared_).detach();
  }
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(shared_->mu);
  return shared_->threads;
}

namespace {
void worker(std::shared_ptr<ElasticPool::Shared> s) {
  pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->cv.wait_for(lock, kIdleExit, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      if (!woke) break;  // idle too long: let the pool shrink
      continue;
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    // Tasks run unlocked; otherwise a task that posts to its own pool would block on this mutex.
    lock.unlock();
    task();
    lock.lock();
  }
  --s->threads;
}
}  // namespace

Runtime::Runtime()
    : runtime_("ql-runtime", 512), blocking_("ql-blocking", 64), studio_("ql-studio", 64) {}

Runtime& Runtime::global() {
  static Runtime* rt = new Runtime();  // never destroyed: tasks may outlive main
  return *rt;
}

}  // namespace ql
