// xpNetworkGate: whether the server can be reached at all, for the main loop of `put`. While it
// cannot (no address, the link down: the probe says so, or a failed connect said "network
// unreachable"), no try starts and a failed one is not counted: the files wait for the
// network, and start again as soon as it is back. The probe (xpRouteProbe in the tool, a fake
// in tests) is asked at a failure, at once after the watcher saw a change, and every
// kProbePeriodMs while the network is down, so its return is seen within a second even when no
// event tells of it. noteChange() from any thread; everything else on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class xpNetworkGate {
 public:
  using Probe = std::function<bool()>;  // true while a route to the server exists
  static constexpr int64_t kProbePeriodMs = 500;

  explicit xpNetworkGate(Probe probe);

  // The network changed (the watcher's thread): the next look asks the probe again.
  void noteChange();
  // A try failed with a transport failure: true when the network is gone, which makes the
  // gate down. saidUnreachable: the failure itself said "network unreachable".
  bool failedForWantOfNetwork(int64_t nowMs, bool saidUnreachable);
  // Whether the network is down now (asks the probe again when due).
  bool down(int64_t nowMs);
  // Whether the network was seen down at or after sinceMs: a try that ran then failed for
  // want of it, even when the failure comes after its return.
  bool downSince(int64_t sinceMs) const { return lastDownMs_ >= sinceMs; }

 private:
  const Probe probe_;
  std::atomic<bool> changed_{false};
  bool down_ = false;
  int64_t probedMs_ = 0;  // when the probe was last asked
  int64_t lastDownMs_ = -1;  // the last look that found it down
};
