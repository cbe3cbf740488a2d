/*
 * Holds one speed figure and one time mark under a single lock, so callers on different threads
 * share them without torn values.
 */
#include "xpImpl/xpMeasuredSpeed.h"

#include <utility>

#include "common/xpMutexLock.h"

xpMeasuredSpeed::xpMeasuredSpeed(std::shared_ptr<const xpClock> clock)
    : clock_(std::move(clock)) {}

int64_t xpMeasuredSpeed::getTestSpeed() const {
  xpMutexLock lock(lock_);
  return testSpeed_;
}

void xpMeasuredSpeed::setTestSpeed(int64_t bytesPerSecond) {
  xpMutexLock lock(lock_);
  testSpeed_ = bytesPerSecond;
}

bool xpMeasuredSpeed::isSpeedTestDue() {
  const int64_t now = clock_->nowSeconds();
  xpMutexLock lock(lock_);
  const int64_t elapsed = now - lastTestTime_;
  lastTestTime_ = now;
  // Strictly greater: checks at seconds 1000 and 1300 differ by 300, so the second is not due.
  return elapsed > kSecondsBetweenTests;
}
