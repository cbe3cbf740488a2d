#include "xpNetworkGate.h"

#include <utility>

constexpr int64_t xpNetworkGate::kProbePeriodMs;

xpNetworkGate::xpNetworkGate(Probe probe) : probe_(std::move(probe)) {}

void xpNetworkGate::noteChange() { changed_.store(true); }

bool xpNetworkGate::failedForWantOfNetwork(int64_t nowMs, bool saidUnreachable) {
  changed_.store(false);
  probedMs_ = nowMs;
  // A failure that named the cause counts even if the route is back already: the next look
  // (within kProbePeriodMs) lets the file go on without a try spent.
  down_ = !probe_() || saidUnreachable;
  if (down_) lastDownMs_ = nowMs;
  return down_;
}

bool xpNetworkGate::down(int64_t nowMs) {
  const bool changed = changed_.exchange(false);
  if (changed || (down_ && nowMs - probedMs_ >= kProbePeriodMs)) {
    probedMs_ = nowMs;
    down_ = !probe_();
  }
  if (down_) lastDownMs_ = nowMs;
  return down_;
}
