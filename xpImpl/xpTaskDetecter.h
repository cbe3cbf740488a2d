// xpTaskDetecter: watches whether the task registry holds any task and, once the library has
// been without tasks for 11 seconds, has the batch reporter send its summary. One per core;
// its thread runs for the life of the process (the core is never destroyed). A detector that
// is destroyed (tests) stops and joins its thread; that wait is bounded by one pause.
//
// The loop wakes every 2 seconds while tasks exist and for 11 to 13 seconds after the last
// one ends, flushes once, then sleeps until setTaskStatus reports a task again.
//
// setTaskStatus is safe from any thread. Lock order: the registry's tasksLock, then this
// detector's lock. The flush runs with no lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/xpMutex.h"
#include "xpImpl/xpReportViews.h"

class xpTaskDetecter {
 public:
  // Lets tests run the loop one pass at a time. Empty, a pause waits 2 seconds (cut short
  // when the detector is destroyed). A pause hook must return within a bounded time.
  struct Hooks {
    std::function<void()> pause;
  };

  // views: the batch list it flushes (views.batch), the clock the idle rule reads
  // (the runtime's) and what the batch record reads (settings, host, clock). Tests hand a
  // fake clock and a pause hook to drive the idle rule.
  explicit xpTaskDetecter(xpReportViews views, Hooks hooks = Hooks());
  ~xpTaskDetecter();
  xpTaskDetecter(const xpTaskDetecter&) = delete;
  xpTaskDetecter& operator=(const xpTaskDetecter&) = delete;

  // Called by the registry after every task creation and removal, under its lock.
  void setTaskStatus(bool hasTask);

 private:
  void loop();
  int64_t nowSeconds() const;
  void pause();

  const xpReportViews views_;
  const Hooks hooks_;

  xpMutex lock_;
  std::condition_variable wakeUp_;  // the registry gained a task, or the detector is stopping
  bool hasTask_ GUARDED_BY(lock_) = false;
  uint32_t idleSince_ GUARDED_BY(lock_) = 0;  // seconds, 0 while tasks exist
  bool waiting_ GUARDED_BY(lock_) = true;     // asleep until a task appears
  bool stopping_ GUARDED_BY(lock_) = false;   // set only by the destructor
  std::condition_variable stopped_;  // cuts the default pause short on destruction

  std::thread thread_;  // last, so the loop starts after every other member exists
};
