// xpMutexLock: holds an xpMutex for its scope (like std::unique_lock, which the analysis does
// not understand) and waits on condition variables with it. A predicate given to wait or
// waitFor runs with the lock held; declare its lambda REQUIRES(the mutex) when it reads
// guarded members: `lock.wait(cv, [this]() REQUIRES(mu_) { return ready_; });`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/xpMutex.h"
#include "common/xpThreadAnnotations.h"

class SCOPED_CAPABILITY xpMutexLock {
 public:
  explicit xpMutexLock(xpMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~xpMutexLock() RELEASE() {}
  xpMutexLock(const xpMutexLock&) = delete;
  xpMutexLock& operator=(const xpMutexLock&) = delete;

  // Lets go early (a callback that must run unlocked) and takes the lock again.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  template <typename Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, ready);
  }
  // Unpredicated waits for a caller that rechecks its own state in a loop. The deadline is
  // taken by value: the wait reads it again after waking, when a guarded original may be gone.
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename Clock, typename Duration>
  void waitUntil(std::condition_variable& cv, std::chrono::time_point<Clock, Duration> deadline) {
    cv.wait_until(lock_, deadline);
  }
  // False when the time ran out with `ready` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout,
               Predicate ready) {
    return cv.wait_for(lock_, timeout, ready);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};
