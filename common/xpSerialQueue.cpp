#include "common/xpSerialQueue.h"

#include <utility>

#include "common/xpMutexLock.h"

// The thread starts in the body: thread_ is declared before the lock, the condition and the
// job list, so starting it in the initialiser list would let run() touch them unconstructed.
xpSerialQueue::xpSerialQueue() { thread_ = std::thread([this] { run(); }); }

xpSerialQueue::~xpSerialQueue() {
  std::deque<std::function<void()>> unrun;
  std::multimap<Clock::time_point, std::function<void()>> unrunDelayed;
  {
    xpMutexLock lock(lock_);
    stopping_ = true;
    unrun.swap(jobs_);
    unrunDelayed.swap(delayed_);
  }
  // Waiting jobs are destroyed unrun, outside the lock: their captures may post or log.
  unrun.clear();
  unrunDelayed.clear();
  wakeUp_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void xpSerialQueue::post(std::function<void()> job) {
  {
    xpMutexLock lock(lock_);
    if (stopping_) return;  // the job is destroyed on return, after the lock is released
    jobs_.push_back(std::move(job));
  }
  wakeUp_.notify_one();
}

void xpSerialQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    xpMutexLock lock(lock_);
    if (stopping_) return;
    delayed_.emplace(Clock::now() + delay, std::move(job));
  }
  wakeUp_.notify_one();
}

bool xpSerialQueue::isWaitingForDelayedJob() {
  xpMutexLock lock(lock_);
  return waitingForDelayed_;
}

void xpSerialQueue::takeDueJobs(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    jobs_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

void xpSerialQueue::run() {
  for (;;) {
    std::function<void()> job;
    {
      xpMutexLock lock(lock_);
      for (;;) {
        takeDueJobs(Clock::now());
        if (stopping_ || !jobs_.empty()) break;
        if (delayed_.empty()) {
          lock.wait(wakeUp_);
        } else {
          waitingForDelayed_ = true;
          lock.waitUntil(wakeUp_, delayed_.begin()->first);
          waitingForDelayed_ = false;
        }
      }
      if (jobs_.empty()) return;  // stopping and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    job = nullptr;  // destroy the job's captures before waiting again
  }
}

std::array<xpSerialQueue, 7>& sharedSerialQueues() {
  // Built once (thread-safe static initialisation) and never destroyed: task jobs may still
  // be posted while the process exits.
  static auto* queues = new std::array<xpSerialQueue, 7>();
  return *queues;
}
