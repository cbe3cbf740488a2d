// xpJobScheduler: where a test's runtime (xpTestRuntime) puts the delayed jobs of serial queue
// 0, so a test holds them until it fires them (xpFakeScheduler) or shortens their delays for
// a run against a server (xpShortDelayScheduler) instead of waiting them out.
//
// Thread safety: postAfter may be called from any thread (a task calls it from queue 0).
#pragma once

#include <chrono>
#include <functional>

class xpJobScheduler {
 public:
  virtual ~xpJobScheduler() = default;
  // Runs job on serial queue 0 (kTaskQueue) after delay, or when the test says.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> job) = 0;
};
