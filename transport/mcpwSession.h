// mcpw::Session: runs any number of Requests at once on one libcurl multi handle and one
// event-loop thread of its own. Callers hand requests in (addRequest, from Request's post
// operations) or take them back (removeRequest, from Request::cancel); the loop adds them to
// the multi handle, drives the transfers, and when a transfer ends hands the response body
// and then the result code to the request's callbacks and releases its libcurl resources.
//
// Result codes reaching a request's done callback, exactly once per request:
//   0          the transfer completed (whatever the HTTP status)
//   CURLcode   the transfer failed (7 connect failure, 28 time-out, 60 certificate, ...)
//   100004     the completion message named another easy handle than the request's
//   100005     libcurl delivered a message that is not CURLMSG_DONE
//   109        dropped by the socket watchdog: transfers running but no socket to wait on
//              for more than maxNoSocketPasses consecutive passes
//   110        taken back by removeRequest
//
// Threads: addRequest and removeRequest from any thread; the destructor from any thread,
// including the loop thread itself (when the last request holding the session ends there).
// The callbacks run on the loop thread with no transport lock held; they may post and cancel.
// Lock order: a session's request lock, then the exit gate (shared, LibraryCallScope), then
// the request registry's lock. The multi handle needs no lock: only the loop thread adds,
// performs, pauses and removes on it, and sessions share no libcurl state, so each loop runs
// its transfers without waiting for another's. The session's table of corked sockets
// (CorkedSockets) has a leaf lock, taken by the socket hooks inside perform and after each
// perform. The libcurl hooks run inside perform and only record: progress reaches a
// request's callback after perform, like the body and the result. An upload held to a
// RateLimiter is paused by its read callback and unpaused by the loop when its turn comes
// (the limiter's lock is a leaf); its time limit is kept by the loop, which ends it with 28
// like libcurl would; that limit starts when libcurl gives the upload its connection (a new
// one, or a reused one or a stream of a multiplexed one), so such uploads all go to libcurl
// and wait there for a connection without losing time. Any other transfer is handed to
// libcurl only while fewer than maxConnections are on it: libcurl counts CURLOPT_TIMEOUT from
// the moment it gets a transfer, also while it waits for a connection, so the others wait in
// the session, in the order they came. The
// loop's pacing of held uploads is mcpw::TransferPacing, its rule for transfers without a
// socket mcpw::SocketWatchdog, its log names mcpwSessionLog.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace mcpw {

class Request;

class Session {
 public:
  // The watchdog's limits; tests shorten the sleep.
  struct WatchdogSettings {
    uint32_t maxNoSocketPasses = 100;                    // drop on the pass after this many
    std::chrono::milliseconds noSocketSleep{500};        // wait of one pass without a socket
  };

  // Returns once the loop thread runs. maxConnections caps the open connections, and the
  // transfers on them at once except rate-limited uploads (0 or less: no cap).
  explicit Session(const int& maxConnections);
  Session(const int& maxConnections, const WatchdogSettings& watchdog);
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void addRequest(std::shared_ptr<Request> request);
  // A request that already ended, or was already removed, is left alone.
  void removeRequest(std::shared_ptr<Request> request);

  // How many passes (curl_multi_perform calls, each followed by its progress callbacks) the
  // loop has run; tests wait on it instead of sleeping through a few passes.
  uint64_t performCount() const;
  // Whether the loop waits in (or is about to enter) curl_multi_poll.
  bool isPolling() const;

  // The loop's state, shared by the session and its thread so that a session destroyed on
  // its own loop thread leaves the running pass intact. Defined in mcpwSession.cpp.
  struct Core;

 private:
  void startEventLoop();

  // Constant after construction.
  std::shared_ptr<Core> core_;
  std::thread loopThread_;
};

}  // namespace mcpw
