/*
 * Starts a detached POSIX thread with a name. The name and the body travel in one heap-allocated
 * Start, which the new thread frees once the body returns. Nothing can join the thread, so the
 * body must itself keep alive whatever it uses.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/thread.h"

namespace app {

namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};
}  // namespace

std::expected<void, std::string> start_named_thread(const std::string& name,
                                                    std::size_t stack_bytes,
                                                    std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(p));
        pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());  // the kernel's limit
        s->body();
        return nullptr;
      },
      start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(std::string("cannot start thread `") + name + "`: " + std::strerror(rc));
  // On failure the unique_ptr still frees the Start. release() does not read it, which matters
  // because the thread may already have run and freed it.
  start.release();  // the thread owns it now
  return {};
}

}  // namespace app
