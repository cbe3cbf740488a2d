// mcpw::Request: one HTTP POST carried out with one libcurl easy handle, run by its Session.
// Two kinds: the upload request (multipart form of (name, contents) fields, postForm) and the
// report request (raw body, postData). The transport never looks at the HTTP status: a
// request ends with a libcurl result code (or one of the session's own codes, see Session)
// and the raw response body.
//
// Threads: construct and post on one caller thread; cancel from any thread; everything else
// (the libcurl hooks, the body and done callbacks) runs on the session's loop thread. Always
// created with std::make_shared. A request is posted once and never reused; it keeps its
// session alive until it has ended.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/mcpwLimitedTransfer.h"
#include "transport/mcpwSession.h"
#include "transport/mcpwTypes.h"

namespace mcpw {

class CorkedSockets;

class Request : public std::enable_shared_from_this<Request> {
 public:
  using DoneCallback = std::function<void(int)>;
  // (bytes uploaded so far, upload total, bytes downloaded so far, download total)
  using ProgressCallback = std::function<void(int64_t, int64_t, int64_t, int64_t)>;
  using BodyCallback = std::function<void(std::string&)>;

  // The largest response body a request takes. Every answer of the upload protocol is a small
  // JSON object (a control answer naming thousands of channels stays under 200 KiB) and
  // report answers are not read, so 1 MiB leaves ample room while a server that sends an
  // endless or huge body costs at most this much per request. A longer body ends the
  // request with CURLE_WRITE_ERROR (23), libcurl's code for a body the receiver refused, and
  // an empty body.
  static constexpr size_t kMaxResponseBodyBytes = 1024 * 1024;
  // The verbose trace keeps at most this much (its log line shows only the first KiB).
  static constexpr size_t kMaxTraceBytes = 64 * 1024;

  // Upload request, sent with settings (proxy, CA file, time limit in seconds); query has no
  // "?". The form is kept by the request until it ends; pass it as an rvalue to spare a copy
  // of the file stretch it carries. lentFields follow the form's fields, read in place.
  Request(const std::shared_ptr<Session>& session, const RequestSettings& settings,
          const std::string& url, const HeaderMap& headers, const std::string& query,
          const FormFields& formFields, ProgressCallback progressCallback,
          BodyCallback bodyCallback, DoneCallback doneCallback);
  Request(const std::shared_ptr<Session>& session, const RequestSettings& settings,
          const std::string& url, const HeaderMap& headers, const std::string& query,
          FormFields&& formFields, ProgressCallback progressCallback, BodyCallback bodyCallback,
          DoneCallback doneCallback, LentFields&& lentFields = LentFields());
  // Report request with a raw body.
  Request(const std::shared_ptr<Session>& session, const uint32_t& timeout, const std::string& url,
          const HeaderMap& headers, const std::string& postBody, DoneCallback doneCallback);
  ~Request();

  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Sets the options and hands the request to its session. Exactly one of them, matching the
  // kind, right after construction.
  void postForm();
  void postData();
  // Takes the request back: it ends on the loop thread with 110 unless it ended already.
  void cancel();

  // Holds this upload to the limiter's rate, from now and for as long as it runs, whatever
  // rate the limiter is set to later. Its time limit then counts only the time the limiter
  // does not hold it. Upload requests only, before postForm.
  void setRateLimiter(std::shared_ptr<RateLimiter> limiter);

  // Test seam: observer is called on the posting thread with every request a post operation
  // hands to its session, its options set. An empty function removes it (the default).
  static void observePostsForTesting(std::function<void(const Request&)> observer);
  // The whole-transfer limit this request is held to, in seconds: handed to libcurl as
  // CURLOPT_TIMEOUT, or kept by the session's loop for an upload held to a rate limiter.
  uint32_t timeLimitSeconds() const { return settings.timeLimitSeconds; }
  // The CA file servers are verified against ("" = libcurl's default store; verification is
  // always on).
  const std::string& caFile() const { return settings.caFile; }
  // The URL with its query, as handed to libcurl.
  std::string effectiveUrl() const;

  // libcurl's verbose trace, with credential values masked. Complete once the request ended;
  // read it only after the done callback has run.
  const std::string& debugTrace() const { return debugInfo; }
  // libcurl's own words for the transfer's failure (its error buffer), "" when it gave none,
  // and the TLS library's verdict on the server's certificate (CURLINFO_SSL_VERIFYRESULT:
  // OpenSSL's X509_V_ERR number, 0 when it has none). For the done callback: on the loop
  // thread, before the session releases the handles.
  std::string errorText() const { return std::string(errorBuffer); }
  long peerVerifyResult() const;
  // The easy handle, for setting an additional option before the post operation (tests use it
  // to put a transfer into states the options above never produce). Null once ended.
  CURL* easyHandle() const { return easy.load(); }

  // The session's loop works on the bookkeeping below (the added flag, the corked-socket
  // table, the progress counters, the callbacks) and ends a request with releaseHandles().
  friend struct Session::Core;
  friend class TransferPacing;  // the loop's pacing of rate-limited uploads

 private:
  struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  };
  struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  // The reader of a large form part: libcurl pulls the contents straight from formFields
  // or lentFields, so a 512 KiB stretch is not copied into the form as well.
  struct FieldReader {
    Request* owner;
    const char* data;
    size_t size;
    size_t offset;
  };

  void applyHeaders(const HeaderMap& headers);
  // Adds one part named name to form, copied when it has at most copiedFieldBytes, else read
  // in place by a FieldReader; false when libcurl could not make the part.
  bool addPart(const std::string& name, const char* data, size_t size, size_t copiedFieldBytes);
  void setCommonOptions(CURL* handle, const std::string& effectiveUrl);
  void setProxyOptions(CURL* handle);
  void handToSession();
  // Loop thread, once the handle is off the multi handle, inside a LibraryCallScope (the
  // clean-up may close TLS state): cleans up the easy handle, then frees the form and the
  // header list it pointed into and leaves the rate limiter (what the transfer saved goes to
  // the others). easyHandle() is null afterwards; a second call does nothing.
  void releaseHandles();
  // On the exiting thread, where libcurl and OpenSSL may already be gone: forgets the
  // handles instead of cleaning them up; the process is ending anyway.
  void abandonHandles();

  static int debugHook(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
  static size_t writeHook(char* data, size_t size, size_t count, void* user);
  static int progressHook(void* user, curl_off_t downloadTotal, curl_off_t downloadNow,
                          curl_off_t uploadTotal, curl_off_t uploadNow);
  static size_t readField(char* buffer, size_t size, size_t count, void* user);
  static int seekField(void* user, curl_off_t offset, int origin);

  // Constant after construction.
  DoneCallback doneCallback;
  ProgressCallback progressCallback;
  BodyCallback bodyCallback;

  // ownedEasy's handle, for any thread to read; nulled by releaseHandles on the loop thread.
  std::atomic<CURL*> easy{nullptr};
  // Loop thread only: handed to the multi handle (or tried to), and whether that worked.
  bool added = false;
  bool onMulti = false;
  // Order of arrival at the session, which hands requests to libcurl in that order; set
  // under the session's request lock.
  uint64_t arrival = 0;

  // Set by the session's loop before the transfer starts: where a fill from a large field
  // corks the transfer's socket for the rest of the pass. Loop thread only.
  CorkedSockets* corkedSockets = nullptr;

  // Set before the post operation for an upload held to a rate; loop thread only afterwards.
  // Released by releaseHandles after the easy handle, so no read callback can reach it.
  std::unique_ptr<LimitedTransfer> limited;

  // Owned libcurl resources; they do not change between the post operation and
  // releaseHandles. Declared before the easy handle so that it is cleaned up first.
  std::unique_ptr<curl_mime, MimeFree> form;
  std::vector<FieldReader> fieldReaders;
  std::unique_ptr<curl_slist, SlistFree> headerList;
  std::unique_ptr<CURL, EasyCleanup> ownedEasy;

  // Filled by the hooks on the loop thread.
  std::string debugInfo;
  char errorBuffer[CURL_ERROR_SIZE] = {0};  // libcurl's CURLOPT_ERRORBUFFER
  std::string responseBody;
  // The progress hook's latest counters, not yet handed to progressCallback. Loop thread only.
  struct ProgressCounters {
    int64_t uploaded, uploadTotal, downloaded, downloadTotal;
  };
  ProgressCounters progressSeen{0, 0, 0, 0};
  bool progressPending = false;

  // Constant after construction.
  std::string url;
  RequestSettings settings;  // a report request has only its time limit
  std::string query;
  std::shared_ptr<Session> session;
  std::string postBody;
  FormFields formFields;
  LentFields lentFields;
};

}  // namespace mcpw
