// xpMutex: a std::mutex that clang's thread-safety analysis knows as a lock, so that members
// declared GUARDED_BY(it) are checked at compile time (xpThreadAnnotations.h). Hold it
// through xpMutexLock; its condition-variable waits need the std::mutex underneath.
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
