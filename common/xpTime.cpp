#include "common/xpTime.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/xpMutexLock.h"

namespace {

// The test clock is swapped rarely and read on every time query: readers take the flag
// first and only look at the function (under its lock) while a test clock is installed.
// Never destroyed, like everything a library thread may read while the host exits.
struct TestClock {
  std::atomic<bool> installed{false};
  xpMutex lock;
  std::shared_ptr<const std::function<int64_t()>> source GUARDED_BY(lock);
};

TestClock& testClock() {
  static TestClock& clock = *new TestClock();
  return clock;
}

int64_t systemTimeMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t currentTimeMs() {
  TestClock& clock = testClock();
  if (clock.installed.load(std::memory_order_acquire)) {
    std::shared_ptr<const std::function<int64_t()>> source;
    {
      xpMutexLock lock(clock.lock);
      source = clock.source;
    }
    // Called outside the lock so a test clock may itself read other time helpers.
    if (source) return (*source)();
  }
  return systemTimeMs();
}

int64_t currentTimeSeconds() {
  const int64_t ms = currentTimeMs();
  // Floor division keeps whole seconds monotone for clocks set before the epoch.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void xpSetTimeSourceForTesting(std::function<int64_t()> nowMs) {
  TestClock& clock = testClock();
  xpMutexLock lock(clock.lock);
  if (nowMs) {
    clock.source = std::make_shared<const std::function<int64_t()>>(std::move(nowMs));
    clock.installed.store(true, std::memory_order_release);
  } else {
    clock.source.reset();
    clock.installed.store(false, std::memory_order_release);
  }
}
