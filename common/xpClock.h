// xpClock: the clocks a unit reads, handed to it at construction so a test can move time by
// hand instead of sleeping: the wall clock (records, progress) and a steady reading for
// measuring spans (the upload rate limit). system() is the process's clocks; production units
// get it.
//
// Thread safety: nowMs, nowSeconds and steadyUs may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

class xpClock {
 public:
  virtual ~xpClock() = default;
  // Milliseconds since the Unix epoch.
  virtual int64_t nowMs() const = 0;
  // Whole seconds since the Unix epoch, rounded down (also before the epoch).
  int64_t nowSeconds() const;
  // Microseconds on a clock that never goes back, whatever the wall clock does; only the
  // difference of two readings means anything.
  virtual int64_t steadyUs() const = 0;

  // The system's wall clock, shared by the whole process; never destroyed.
  static std::shared_ptr<const xpClock> system();
};
