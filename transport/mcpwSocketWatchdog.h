// mcpw::SocketWatchdog: the rule by which a session's loop gives up on transfers that have no
// socket to wait on. libcurl may keep transfers "running" with no socket at all (a failed
// add, a resolver that never answers); after more than maxNoSocketPasses full passes of that
// in a row, the session drops its transfers with 109. A pass with a socket, or with an upload
// held on purpose by its rate limiter, starts the count again.
//
// Loop thread only; one per inner cycle of the loop.
#pragma once

#include <cstdint>

#include "transport/mcpwSession.h"

namespace mcpw {

class SocketWatchdog {
 public:
  explicit SocketWatchdog(const Session::WatchdogSettings& settings) : settings_(settings) {}

  // The pass had a socket to wait on, or an upload is held: nothing is stuck.
  void sawProgress() { passes_ = 0; }
  // A pass without a socket ended; fullPass when it waited its whole time (nothing woke it,
  // so only those count). True when the transfers are to be dropped now; the count then
  // starts again.
  bool passWithoutSocket(bool fullPass) {
    if (fullPass) ++passes_;
    if (passes_ <= settings_.maxNoSocketPasses) return false;
    passes_ = 0;
    return true;
  }

 private:
  const Session::WatchdogSettings settings_;
  uint32_t passes_ = 0;
};

}  // namespace mcpw
