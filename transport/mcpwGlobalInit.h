// One-time set-up of libcurl (and, on Linux, OpenSSL) for the whole process, and their safety
// at exit. On Windows libcurl uses Schannel and there is no OpenSSL to set up.
#pragma once

namespace mcpw {

// Initialises OpenSSL without its exit-time clean-up, then libcurl, once per process, and
// registers holdTransfersForExit to run at exit. libcurl is never cleaned up.
void initTransportLibraries();

// A stretch of libcurl calls that may reach OpenSSL (creating, driving and cleaning up
// handles and forms: a form's boundary alone draws OpenSSL's random numbers). Every library
// thread holds one around such calls; scopes never block each other. Not around waits
// (curl_multi_poll), so that the exit hold below is not kept waiting by an idle loop.
//
// On the thread that runs the process's exit (after holdTransfersForExit, e.g. a host's
// static destructor or atexit handler calling fini) the scope is not entered: that thread
// may hold the gate itself, and OpenSSL may already be cleaned up. The caller then skips its
// libcurl calls and leaves the handles to the end of the process.
class LibraryCallScope {
 public:
  LibraryCallScope();
  ~LibraryCallScope();
  LibraryCallScope(const LibraryCallScope&) = delete;
  LibraryCallScope& operator=(const LibraryCallScope&) = delete;

  // False only on the exiting thread: no libcurl call may be made in this scope.
  bool entered() const { return entered_; }

 private:
  const bool entered_;
};

// True on the thread running the process's exit once holdTransfersForExit ran there. Such a
// thread makes no libcurl call and hands no request to a session or takes one back: nothing
// runs any more, and a loop parked at the gate for good may hold its session's lock.
bool onExitingThread();

// At exit: waits (bounded) until no library thread is inside a LibraryCallScope and keeps
// every thread from entering one again, so that no library thread is inside libcurl or
// OpenSSL when OpenSSL's exit-time clean-up runs (final callbacks may still be arriving and
// transfers still running when the host returns from main). OpenSSL registers that clean-up
// when it is first initialised, which may be before us (a host or another library using it),
// so switching it off is not enough; this runs before it because it is registered later. The
// library's threads stay parked until the process ends. Marks the calling thread as the
// exiting one (onExitingThread), whether or not the wait succeeded. Never call it otherwise.
void holdTransfersForExit();

}  // namespace mcpw
