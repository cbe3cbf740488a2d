// xpJobScheduler: where a task's delayed jobs wait. The one the core hands out runs them on
// serial queue 0 once their delay has passed; tests hand a fake that holds them until the
// test fires them, so no test waits out a delay.
//
// Thread safety: postAfter may be called from any thread (a task calls it from queue 0).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class xpJobScheduler {
 public:
  virtual ~xpJobScheduler() = default;
  // Runs job on serial queue 0 (kTaskQueue) after delay.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> job) = 0;

  // Serial queue 0's own timer; never destroyed.
  static std::shared_ptr<xpJobScheduler> taskQueue();
};
