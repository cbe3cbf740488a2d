/*
 * Keeps running totals and turns them into a rate: add() appends or replaces the newest sample and
 * trims old ones, while both readings use just the first and last samples kept, so they change
 * only when add() or reset() runs.
 */
#include "xpRateMeter.h"

xpRateMeter::xpRateMeter(int64_t windowMs) : windowMs_(windowMs) {}

void xpRateMeter::reset() { samples_.clear(); }

void xpRateMeter::add(int64_t nowMs, int64_t bytes) {
  if (!samples_.empty() && (bytes < samples_.back().bytes || nowMs < samples_.back().ms)) {
    samples_.clear();
  }
  if (!samples_.empty() && samples_.back().ms == nowMs) {
    samples_.back().bytes = bytes;
  } else {
    samples_.push_back({nowMs, bytes});
  }
  // Keep one sample at or before the window's start so the span covers the whole window.
  while (samples_.size() > 2 && nowMs - samples_[1].ms >= windowMs_) samples_.pop_front();
}

int64_t xpRateMeter::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const int64_t spanMs = last.ms - first.ms;
  if (spanMs < 200) return 0;
  return (last.bytes - first.bytes) * 1000 / spanMs;
}

int64_t xpRateMeter::secondsLeft(int64_t total) const {
  const int64_t rate = bytesPerSecond();
  if (rate <= 0 || samples_.empty()) return -1;
  const int64_t left = total - samples_.back().bytes;
  if (left <= 0) return 0;
  // Rounds up, so 1001 bytes left at 1000 per second give 2; 0 means nothing is left.
  return (left + rate - 1) / rate;
}
