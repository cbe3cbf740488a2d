// xpInterrupt: Ctrl-C for the host tool. The first SIGINT (or SIGTERM) only raises a flag that
// the main loop polls, so uploads stop cleanly through stopTask and fini; a second one runs the
// abort hooks (clear the progress lines, remove the embedded server's temporary directory) and
// ends the process at once with status 130.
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
  // Adds a hook for the second interrupt; hooks run once, in the order added, on the watcher
  // thread. They must not wait for the main thread or call into the library.
  static void addAbortHook(std::function<void()> hook);
};
