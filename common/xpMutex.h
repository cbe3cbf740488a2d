// xpMutex: a std::mutex that clang's thread-safety analysis knows as a lock, so that members
// declared GUARDED_BY(it) are checked at compile time (xpThreadAnnotations.h). Hold it
// through xpMutexLock, which also waits on condition variables with the std::mutex inside.
#pragma once

#include <mutex>

#include "common/xpThreadAnnotations.h"

class CAPABILITY("mutex") xpMutex {
 public:
  xpMutex() = default;
  xpMutex(const xpMutex&) = delete;
  xpMutex& operator=(const xpMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class xpMutexLock;
  std::mutex mutex_;
};
