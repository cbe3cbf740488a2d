// Time sources of the library. Every reading of the clock goes through these two functions so
// tests can steer time with xpSetTimeSourceForTesting instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

// Milliseconds since the Unix epoch.
int64_t currentTimeMs();
// Whole seconds since the Unix epoch (report times, throttles, idle detection).
int64_t currentTimeSeconds();

// Replaces the millisecond clock (and with it the seconds clock, which is derived from it).
// An empty function restores the system clock. Not for production use.
void xpSetTimeSourceForTesting(std::function<int64_t()> nowMs);
