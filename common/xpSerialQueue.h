// xpSerialQueue: a single-thread executor. Jobs run one at a time, in posting order, on the
// queue's own thread. post() never blocks on a running job; a job posted after teardown began
// is discarded. Teardown destroys waiting jobs unrun and joins the thread (a running job
// finishes first). Safe to post from any thread, including from a job on the same queue.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/xpMutex.h"

class xpSerialQueue {
 public:
  xpSerialQueue();
  ~xpSerialQueue();
  xpSerialQueue(const xpSerialQueue&) = delete;
  xpSerialQueue& operator=(const xpSerialQueue&) = delete;

  void post(std::function<void()> job) EXCLUDES(lock_);

 private:
  void run();

  std::thread thread_;
  xpMutex lock_;
  std::condition_variable wakeUp_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
};

// The seven process-wide queues: 0 runs every upload-task job and the task callbacks,
// 6 runs background hashing; 1 to 5 stay idle. Built once on first call, never destroyed.
constexpr int kTaskQueue = 0;
constexpr int kHashQueue = 6;
std::array<xpSerialQueue, 7>& sharedSerialQueues();
