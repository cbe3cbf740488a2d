// xpInterrupt: stop signals for the host tool. The first SIGINT, SIGTERM or SIGHUP only raises
// a flag that the main loop polls, so uploads stop cleanly through stopTask and fini. A second
// one runs the abort hooks (clear the progress lines, remove the embedded server's temporary
// directory) and ends the process at once. SIGTERM and SIGHUP come from programs (timeout, a
// service manager, a closed terminal) that will not ask twice: when the clean stop has not
// ended the process within a few seconds, the hooks run and the process ends all the same.
// The exit status is 128 + the first signal: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.
//
// On POSIX the signals are blocked in every thread and taken by one watcher thread with
// sigwait, so the hooks run as ordinary code, not in a signal handler. install() must come
// first in main, before any thread exists, so that every later thread inherits the mask.
#pragma once

#include <functional>

class xpInterrupt {
 public:
  static void install();
  static bool requested();
  // 128 + the first stop signal; 130 when none came.
  static int exitStatus();
  // Adds a hook for the abort; hooks run once, in the order added, on the watcher thread.
  // They must not call into the library, nor wait for the main thread beyond a short step
  // that holds a lock they share (xpScratchDir's filling). A hook added once the abort has
  // begun runs at once, on the caller's thread.
  static void addAbortHook(std::function<void()> hook);
};
