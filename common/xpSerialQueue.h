// xpSerialQueue: a single-thread executor. Jobs run one at a time, in posting order, on the
// queue's own thread; a delayed job joins the order when its time comes. post() never blocks
// on a running job; a job posted after teardown began is discarded. Teardown destroys waiting
// and delayed jobs unrun and joins the thread (a running job finishes first). Safe to post
// from any thread, including from a job on the same queue.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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
  // Runs job on the queue once delay has passed (on the steady clock), after the jobs posted
  // before that moment.
  void postAfter(std::chrono::milliseconds delay, std::function<void()> job) EXCLUDES(lock_);
  // Whether the thread waits for the due time of the earliest delayed job (tests wait on it
  // instead of sleeping until the thread got there).
  bool isWaitingForDelayedJob() EXCLUDES(lock_);

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  // Moves the delayed jobs whose time has come to the end of jobs_.
  void takeDueJobs(Clock::time_point now) REQUIRES(lock_);

  std::thread thread_;
  xpMutex lock_;
  std::condition_variable wakeUp_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(lock_);
  // By due time, then order of posting.
  std::multimap<Clock::time_point, std::function<void()>> delayed_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  bool waitingForDelayed_ GUARDED_BY(lock_) = false;  // set by the thread around its wait
};

// The seven process-wide queues: 0 runs every upload-task job and the task callbacks,
// 6 runs background hashing; 1 to 5 stay idle. Built once on first call, never destroyed.
constexpr int kTaskQueue = 0;
constexpr int kHashQueue = 6;
std::array<xpSerialQueue, 7>& sharedSerialQueues();
