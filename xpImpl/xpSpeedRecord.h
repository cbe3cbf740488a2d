// xpSpeedRecord: the link speed the last speed-test packet measured, shared by every task's
// progress figures, and the mark of the speed-test due check. The core implements it; tests
// hand units a fake.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>

class xpSpeedRecord {
 public:
  virtual ~xpSpeedRecord() = default;
  // Bytes per second; 0 until a test measured the link.
  virtual int64_t getTestSpeed() const = 0;
  virtual void setTestSpeed(int64_t bytesPerSecond) = 0;
  // Whether more than 300 s passed since the previous check; every call moves the mark.
  virtual bool isSpeedTestDue() = 0;
};
