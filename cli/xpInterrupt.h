// xpInterrupt: Ctrl-C for the host tool. The first SIGINT (or SIGTERM) only raises a flag that
// the main loop polls, so the uploads stop cleanly through stopTask and fini; a second one
// ends the process at once with status 130. Install once from the main thread.
#pragma once

class xpInterrupt {
 public:
  static void install();
  static bool requested();
};
