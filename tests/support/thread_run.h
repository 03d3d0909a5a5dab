// Runs a piece of a test on a thread of its own, with a stack of a chosen size and a deadline.
#ifndef DREF_TESTS_SUPPORT_THREAD_RUN_H_
#define DREF_TESTS_SUPPORT_THREAD_RUN_H_

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Runs `body` on a new thread whose stack holds `stackBytes` (0: the system's default) and waits
// up to `deadline` for it to end. Returns whether it ended in time. When it did not, `release`
// is called every 100 ms until the body ends (it must make the body end, for example by opening
// the other end of a FIFO it waits on), so that the call always returns. False also when the
// thread cannot be started.
inline bool RunOnThread(size_t stackBytes, std::chrono::milliseconds deadline,
                        std::function<void()> body, const std::function<void()>& release = {}) {
  struct Shared {
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  } shared;
  shared.body = std::move(body);
  const auto run = [](void* arg) -> void* {
    auto* s = static_cast<Shared*>(arg);
    s->body();
    std::lock_guard<std::mutex> lock(s->mutex);
    s->done = true;
    s->ended.notify_all();
    return nullptr;
  };

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackBytes != 0 && pthread_attr_setstacksize(&attr, stackBytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, run, &shared);
  pthread_attr_destroy(&attr);
  if (created != 0) return false;

  bool inTime;
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    inTime = shared.ended.wait_for(lock, deadline, [&] { return shared.done; });
    while (!shared.done) {
      lock.unlock();
      if (release) release();
      lock.lock();
      shared.ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared.done; });
    }
  }
  pthread_join(thread, nullptr);
  return inTime;
}

#endif  // DREF_TESTS_SUPPORT_THREAD_RUN_H_
