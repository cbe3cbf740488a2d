// xpMeasuredSpeed: the core's speed record. The link speed the last speed-test packet
// measured, and the mark of the speed-test due check, in whole seconds of the clock it is
// given: a test is due when more than 300 seconds passed since the previous check, and every
// check moves the mark, so the first check is always due.
//
// Thread safety: every member may be called from any thread; the lock is a leaf.
#pragma once

#include <cstdint>
#include <memory>

#include "common/xpClock.h"
#include "common/xpMutex.h"
#include "xpImpl/xpSpeedRecord.h"

class xpMeasuredSpeed : public xpSpeedRecord {
 public:
  static constexpr int64_t kSecondsBetweenTests = 300;

  explicit xpMeasuredSpeed(std::shared_ptr<const xpClock> clock);

  int64_t getTestSpeed() const override EXCLUDES(lock_);
  void setTestSpeed(int64_t bytesPerSecond) override EXCLUDES(lock_);
  bool isSpeedTestDue() override EXCLUDES(lock_);

 private:
  const std::shared_ptr<const xpClock> clock_;
  mutable xpMutex lock_;
  int64_t testSpeed_ GUARDED_BY(lock_) = 0;
  int64_t lastTestTime_ GUARDED_BY(lock_) = 0;
};
