// xpSteadyClock: milliseconds of the monotonic clock, for the tool's progress and watchdogs.
#pragma once

#include <chrono>
#include <cstdint>

class xpSteadyClock {
 public:
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
