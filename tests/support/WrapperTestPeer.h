// xpMultiCurlWrapperTestPeer: the test seams of the connection wrapper (the session's
// watchdog, reopening the shared session after fini). The wrapper names this struct a friend.
// A short upload time limit is a setting of the core (setUploadTimeLimit).
#pragma once

#include <cstdint>

#include "xpImpl/xpMultiCurlWrapper.h"

struct xpMultiCurlWrapperTestPeer {
  static void setSessionWatchdog(uint32_t passes, uint32_t sleepMs) {
    xpMultiCurlWrapper::setSessionWatchdog(passes, sleepMs);
  }
  static void reopenSharedSession() { xpMultiCurlWrapper::reopenSharedSession(); }
  static uint64_t sharedSessionPasses() { return xpMultiCurlWrapper::sharedSessionPasses(); }
  // Reopens and builds the shared session at once (a wrapper's construction does that), so
  // the pool's worker, whose wrapper already exists, posts on it again after a fini.
  static void reopenSharedSessionNow() {
    xpMultiCurlWrapper::reopenSharedSession();
    xpMultiCurlWrapper builder;
  }
};
