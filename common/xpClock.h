// xpClock: the wall clock a unit reads, handed to it at construction so a test can move time
// by hand instead of sleeping. system() is the process's wall clock; production units get it.
//
// Thread safety: nowMs and nowSeconds may be called from any thread.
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

  // The system's wall clock, shared by the whole process; never destroyed.
  static std::shared_ptr<const xpClock> system();
};
