// xpRESTfulSDK: the upload library's one exported class. Everything a host needs is reachable
// from this header.
//
// Calling order: sharedInstance() from any thread; init() once before anything else; the
// settings at any time after init (each affects what is prepared after the call); the work
// operations; fini() once at the end. The facade holds no state: copies act on the same core.
//
// Failures never arrive as exceptions or return codes, except where an operation says so:
// upload outcomes come through xpRESTfulDelegate::onTaskFinish / onTaskStop, background
// hashing through onCalcSHAFinish, and every failure is also logged through writeLog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uploadNetType.h"
#include "xpExport.h"
#include "xpRESTfulDelegate.h"
#include "xpRESTfulFile.h"
#include "xpUploadSingleton.h"

class xpRESTfulSDK;
// The facade's singleton statics (m_instance, m_mutex) are instantiated once, inside the
// library, and exported: the host and the library then share one facade instance instead of
// each module building its own hidden copy.
extern template class XPUPLOAD_EXPORT xpUploadSingleton<xpRESTfulSDK>;

class XPUPLOAD_EXPORT xpRESTfulSDK : public xpUploadSingleton<xpRESTfulSDK> {
 public:
  xpRESTfulSDK() = default;
  xpRESTfulSDK(const xpRESTfulSDK&) = default;
  xpRESTfulSDK(xpRESTfulSDK&&) = default;
  xpRESTfulSDK& operator=(const xpRESTfulSDK&) = default;
  xpRESTfulSDK& operator=(xpRESTfulSDK&&) = default;

  // Stores the host's identity and the delegate. Call once, before any other operation; a
  // second call replaces every value. reservedFlag has no effect. The delegate must stay
  // valid until the process ends (final callbacks may arrive after fini returns).
  void init(const std::string& configPath, const std::string& terminal,
            const std::string& platformName, const std::string& appVersion,
            const std::string& qua, bool reservedFlag, uint32_t appID,
            std::shared_ptr<xpRESTfulDelegate> delegate);

  // Cancels every registered task (each then gets exactly one onTaskStop, or onTaskFinish if
  // it completed first), releases the shared connections and stops statistics reporting.
  // Returns at once.
  void fini();

  // Creates and registers an upload task for the local file url and returns its task ID, the
  // JSON text {"fileID": url, "seq": n}. Always returns an ID: a file that cannot be used is
  // reported when the task is started (onTaskFinish with 10006). sha is the block state list
  // of calcSHA for this file; an empty list also ends the task at start with 10006 and sends
  // nothing. checkKey is the upload key for this file; it is never logged.
  std::string createXpUploadTask(int64_t uin, const std::string& url, const std::string& checkKey,
                                 const std::vector<std::string>& sha,
                                 const std::string& reservedText, const std::string& serverIP,
                                 int32_t reservedNumber, bool ftnType, const std::string& ex,
                                 uint32_t ctlPacketDelay, uint32_t compressedDelay,
                                 uint32_t ackPacketDelay);

  // Start or cancel a registered task; both return at once. Unknown IDs are logged and ignored.
  void startTask(const std::string& taskID);
  void stopTask(const std::string& taskID);

  // The file's size through the delegate's file object; 0 on any failure and for an empty file.
  int64_t getFileSize(const std::string& fileID);

  // The block state list of the file: one 20-byte entry per 512 KiB block, each the SHA-1
  // chaining state after that block (words least significant byte first), the last entry the
  // standard digest of the whole file. Blocks the caller's thread; empty list on failure.
  std::vector<std::string> calcSHA(const std::string& fileID);
  // The same in the background: onCalcSHAProgress after each block, then one onCalcSHAFinish.
  // A second request for a file that is already queued is ignored.
  // A read delivering no bytes, or a negative file size, finishes with an empty list and 10006.
  void startCalcSHA(const std::string& fileID);
  // Withdraws a background job: it stops before its next block and makes no finish callback.
  void stopCalcSHA(const std::string& fileID);

  // Writes ipConfig to <configPath>/uploadSDK.conf. Throws std::range_error("bad conversion")
  // on Windows when the path is not valid UTF-8; the one operation that can throw.
  void setIPConfig(const std::string& ipConfig, const std::string& ipConfigExtra);
  // Proxy for requests built afterwards; an empty host turns it off. Credentials are used only
  // when user is not empty. The password is never logged.
  void setHTTPProxy(std::string host, uint32_t port, std::string user, std::string password);
  void setNetType(RESTful::uploadNetType type);
  // Selects the test upload path for requests built afterwards.
  void setTestUploadEnv(bool test);
  bool isTestUploadEnv();
  // English instead of Chinese user-visible messages.
  void setEngLang(bool english);

  // Where uploads and statistics go: a host name, optionally with ":port". Read at the moment
  // a request is built.
  void setUploadHost(const std::string& host);
  void setReportHost(const std::string& host);
  // A PEM file of trusted CAs for TLS verification; empty means the system's default store.
  // Verification itself is always on.
  void setCAFile(const std::string& path);
  // Caps the upload rate of all uploads of the process together, in bytes per second; 0 (the
  // default) means no cap. Applies at once, to uploads already running too; bursts stay below
  // one 512 KiB packet. Statistics reports and the link speed test are not capped. Unlike the
  // other settings it may be called from any thread at any time, a slider's every move.
  void setUploadRateLimit(uint64_t bytesPerSecond);

  // Aborts every request in flight (at most once per clock second); their slices retry.
  void resetConnection();

  // Sends one extended statistics record built from the host's figures. Arguments: action,
  // uin, (unused), file SHA, server IP, (unused), flag, control packet delay, compressed delay,
  // ack packet delay, multi-connection, error code, url, file ID, file name.
  void reportUploadData(uint32_t action, uint64_t uin, std::string& reserved, std::string& fileSha,
                        std::string& serverIP, uint32_t reservedNumber, bool flag,
                        uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay,
                        bool multiConnection, int32_t errorCode, std::string& url,
                        std::string& fileID, std::string& fileName);
};
