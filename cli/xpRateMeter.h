// xpRateMeter: the host's own measure of upload speed and time left, from the uploaded figure
// over time. It keeps the samples of a sliding window (3 s by default) and reports bytes per
// second across it, so a burst or a stall shows within seconds but one late callback does not
// swing the figure. Time is passed in by the caller (milliseconds of a steady clock), which
// keeps it testable. Not thread-safe: one owner, the main thread.
#pragma once

#include <cstdint>
#include <deque>

class xpRateMeter {
 public:
  explicit xpRateMeter(int64_t windowMs = 3000);

  void reset();
  // Records that `bytes` in total were done at time nowMs. Going backwards restarts the window
  // (a retried upload may report a smaller figure).
  void add(int64_t nowMs, int64_t bytes);
  // Bytes per second over the window; 0 until two samples lie at least 200 ms apart.
  int64_t bytesPerSecond() const;
  // Seconds until `total` is reached at the current rate; -1 when unknown.
  int64_t secondsLeft(int64_t total) const;

 private:
  struct Sample {
    int64_t ms;
    int64_t bytes;
  };
  const int64_t windowMs_;
  std::deque<Sample> samples_;
};
