// xpFakeClock: an xpClock that moves only when the test moves it. advanceMs is time passing
// (both readings move); setMs sets the wall clock alone, as a user changing the system time
// would; advanceSteadyUs moves the steady reading alone, in microseconds.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/xpClock.h"

class xpFakeClock : public xpClock {
 public:
  explicit xpFakeClock(int64_t startMs = 1700000000000, int64_t steadyStartUs = 1000000)
      : nowMs_(startMs), steadyUs_(steadyStartUs) {}
  int64_t nowMs() const override { return nowMs_.load(); }
  int64_t steadyUs() const override { return steadyUs_.load(); }
  void setMs(int64_t ms) { nowMs_.store(ms); }
  void advanceMs(int64_t ms) {
    nowMs_ += ms;
    steadyUs_ += ms * 1000;
  }
  void advanceSteadyUs(int64_t us) { steadyUs_ += us; }

 private:
  std::atomic<int64_t> nowMs_;
  std::atomic<int64_t> steadyUs_;
};
