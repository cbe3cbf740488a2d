// xpRESTfulSDK: the upload library's one exported class. Everything a host needs is reachable
// from this header.
//
// Calling order: sharedInstance() from any thread; init() once before anything else; the
// settings at any time after init (each affects what is prepared after the call); the work
// operations; fini() once at the end. The facade holds no state: copies act on the same core.
//
// Failures never arrive as exceptions or return codes, except where an operation says so:
// upload outcomes come through xpRESTfulDelegate::onTaskFinish / onTaskStop, background
// hashing through onCalcSHAFinish, and every failure is also logged through writeLog. The
// codes are named in xpuploadErrors.h. Hosts in C, or built with another compiler or C++
// runtime than the library, use the C interface of xpupload.h instead of this class.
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
  // second call replaces every value. Nothing is validated.
  //   configPath:   directory of the configuration file setIPConfig writes; "" when the host
  //                 keeps none (setIPConfig then writes nothing).
  //   terminal:     the host's terminal (device) type text, reported as "t_terminal".
  //   platformName: the host's platform ("windows"), reported as "t_platform_name".
  //   appVersion:   the host's version, reported as "t_app_ver" with "sdk_" in front.
  //   qua:          the client identification string the service gave the host, sent as the
  //                 "qua" field of every upload packet; "" sends an empty field.
  //   reservedFlag: no effect.
  //   appID:        the host's application ID at the service, sent as "appid".
  //   delegate:     must stay valid until the process ends (final callbacks may arrive after
  //                 fini returns); the library never deletes it itself.
  // Statistics texts have spaces, commas, tabs and line breaks replaced by "_".
  void init(const std::string& configPath, const std::string& terminal,
            const std::string& platformName, const std::string& appVersion,
            const std::string& qua, bool reservedFlag, uint32_t appID,
            std::shared_ptr<xpRESTfulDelegate> delegate);

  // Cancels every registered task (each then gets exactly one onTaskStop, or onTaskFinish if
  // it completed first), releases the shared connections and stops statistics reporting.
  // Returns at once.
  void fini();

  // Creates and registers an upload task for the local file url and returns its task ID, the
  // JSON text {"fileID": url, "seq": n}, new for every call. Always returns an ID: a file that
  // cannot be used is reported when the task is started (onTaskFinish with 10006, or -789
  // when createFile gave no object). The file is opened on this thread.
  //   uin:             the user's number at the service, sent with every packet.
  //   url:             the local file: the path handed to createFile.
  //   checkKey:        the upload key the service issued for this file and user; never logged.
  //   sha:             the block state list of calcSHA for this file; an empty list ends the
  //                    task at start with 10006 and sends nothing.
  //   reservedText:    kept with the task, otherwise unused; usually "".
  //   serverIP:        the upload server's IPv4 address in dotted form, as the service named
  //                    it; sent as the packets' "ftntoken" (its 32-bit value; "" or text that
  //                    is no address sends 4294967295). Requests go to setUploadHost's host.
  //   reservedNumber:  kept with the task, otherwise unused; usually 0.
  //   ftnType:         upload type flag of the service: packets carry "flag=0" when true,
  //                    "flag=1" when false (the usual value).
  //   ex:              extension text for the opening packet ("ex"), opaque; usually "".
  //   ctlPacketDelay, compressedDelay, ackPacketDelay: the host's own delay figures in
  //                    milliseconds, only reported in the task's statistics record; 0 when the
  //                    host measures none.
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
  // English instead of Chinese user-visible messages (onTaskFinish's errorMessage). The
  // default is Chinese (false); the fixed message of a file unusable at start stays Chinese.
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

  // Sends one extended statistics record built from the host's figures, in the background
  // (fire-and-forget; the arguments are only read). Each lands in one field of the record:
  //   action "t_action" (the host's event kind; the library's own records use 2 and 4),
  //   uin "t_uin", reserved (unused), fileSha "t_file_sha" (usually the 40-hex-digit SHA-1),
  //   serverIP "t_server_ip", reservedNumber (unused), flag "t_flag" (1 or 0; the task's
  //   ftnType), ctlPacketDelay, compressedDelay, ackPacketDelay "t_ctl_packet_delay",
  //   "t_compressed_delay", "t_ack_packet_delay" (milliseconds), multiConnection "t_conn_num"
  //   (3 when true, 1 when false), errorCode "t_err_code", url "t_url", fileID "t_file_id",
  //   fileName "t_file_name". Empty strings are sent empty; texts have spaces, commas, tabs
  //   and line breaks replaced by "_".
  void reportUploadData(uint32_t action, uint64_t uin, std::string& reserved, std::string& fileSha,
                        std::string& serverIP, uint32_t reservedNumber, bool flag,
                        uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay,
                        bool multiConnection, int32_t errorCode, std::string& url,
                        std::string& fileID, std::string& fileName);
};
