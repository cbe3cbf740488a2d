// Must not compile under clang -Wthread-safety -Werror: the member is written without its
// lock. If it compiles, the lock annotations are no longer checked.
#include "common/xpMutex.h"
#include "common/xpMutexLock.h"

class Counter {
 public:
  void addLocked() {
    xpMutexLock lock(mutex_);
    ++count_;
  }
  void addUnlocked() { ++count_; }

 private:
  xpMutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};
