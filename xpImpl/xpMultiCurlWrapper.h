// xpMultiCurlWrapper: the connection wrapper through which the packets post. All wrappers
// share one upload session (3 connections, one event-loop thread). postRequest returns at
// once; the handlers run later on the session's loop thread, never under a transport lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/mcpwTypes.h"
#include "xpImpl/xpSettings.h"

class xpMultiCurlWrapper {
 public:
  // (bytes sent so far, total bytes of the request body; 0 or less while unknown)
  using ProgressHandler = std::function<void(int64_t sent, int64_t total)>;
  // (0 or 100000 + transport code, detail text (always empty here), response body)
  using ResponseHandler = std::function<void(int32_t code, const std::string& detail,
                                             const std::string& body)>;

  // Whether a request counts against the host's upload rate limit. The speed test measures
  // the link and is never held back.
  enum class RateRule { hostLimit, exempt };

  xpMultiCurlWrapper();
  ~xpMultiCurlWrapper();

  // Installs the transport log sink that forwards to the delegate's writeLog. Called once by
  // the core's construction.
  static void init();

  // Posts a multipart form request on the shared upload session, registered under taskID so
  // that cancelRequests can reach it; settings (proxy, CA file, time limit) come from one
  // value of the host's settings. Every posted request ends exactly once through onResponse.
  // Returns 0.
  int32_t postRequest(const std::string& taskID, const std::string& url, const HeaderMap& headers,
                      const std::string& query, const RequestSettings& settings,
                      const FormFields& form, ProgressHandler onProgress,
                      ResponseHandler onResponse, RateRule rule = RateRule::hostLimit);
  // The same, taking the form over instead of copying it; lent fields (a data slice's 512 KiB
  // stretch in its pooled buffer) follow the form and are read in place.
  int32_t postRequest(const std::string& taskID, const std::string& url, const HeaderMap& headers,
                      const std::string& query, const RequestSettings& settings,
                      FormFields&& form, ProgressHandler onProgress, ResponseHandler onResponse,
                      RateRule rule = RateRule::hostLimit, LentFields&& lent = LentFields());

  // Takes up a new value of the host's settings where it reaches uploads already running:
  // the upload rate limit, one token bucket shared by all upload connections (0 for none).
  // The core calls it with each new value, in order; safe from any thread.
  static void applySettings(const xpSettings& settings);

  // Aborts the requests in flight for taskID, posted through any wrapper (they end with
  // 100110). Requests that already ended are no longer registered and are left alone.
  void cancelRequests(const std::string& taskID);
  // Aborts every request in flight on the shared session.
  static void resetConnection();
  // Stops the shared session (fini). Requests still running keep it until they end; requests
  // posted afterwards end at once with 100110 and an empty body, and no later wrapper or post
  // brings the session back: the upload transport stays closed for the rest of the process.
  static void releaseSharedSession();
  // After releaseSharedSession: builds the shared session again at once, so the pool's worker,
  // whose wrapper already exists, posts on it again. For a C host's init after fini.
  static void restartSharedSession();

 private:
  // Test seams: the shared session's watchdog limits (applied when the session is next
  // created), and reopening after a release.
  friend struct xpMultiCurlWrapperTestPeer;
  static void setSessionWatchdog(uint32_t maxNoSocketPasses, uint32_t noSocketSleepMs);
  static void reopenSharedSession();
  // Passes the shared session's loop has run so far (0 without a session).
  static uint64_t sharedSessionPasses();
};
