// xpRESTfulDelegate: the host's side of the contract, handed to xpRESTfulSDK::init.
//
// Threads: onTaskFinish, onTaskStop and onTaskProgress come from one library thread (so they
// never overlap and arrive in order); onCalcSHAProgress and onCalcSHAFinish from another.
// No library lock is held while those five run, so they may call back into the library
// (startTask for the next file, for example).
//
// writeLog is the exception: it is called from every library thread and from host threads
// inside library calls, often at the same time and often while a library lock is held. It
// must be thread-safe and must not call back into the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xpExport.h"
#include "xpRESTfulFile.h"

class XPUPLOAD_EXPORT xpRESTfulDelegate {
 public:
  virtual ~xpRESTfulDelegate() = default;

  // A new, unopened file object for path, or null when none can be made.
  virtual xpRESTfulFile* createFile(const std::string& path) = 0;
  // Hands back an object returned by createFile; the host releases it.
  virtual void destroyFile(xpRESTfulFile* file) = 0;

  // The one final callback of a task that ran to its end: errorCode 0 is success, and the
  // message is then empty. Otherwise errorMessage is the user-visible text for errorCode,
  // except for a refusal of the opening (control) packet, which arrives with the server's
  // code and an empty message (the server's own "retmsg" is in the log).
  virtual void onTaskFinish(const std::string& taskID, int errorCode,
                            const std::string& errorMessage) = 0;
  // The one final callback of a task cancelled by stopTask or fini.
  virtual void onTaskStop(const std::string& taskID) = 0;
  // At most every 200 ms per task while data flows, and only while speed is above 10 bytes
  // per second. Speeds are bytes per second.
  //   fileSize:     the file's size.
  //   uploadedSize: bytes the server holds or has acknowledged, plus those of packets in
  //                 flight; never more than fileSize.
  //   speed:        upload speed over the last reports (at most 20 of them, about 4 s). With
  //                 flowState 0 it is kept near the server's speed limit (204800 when the
  //                 server set none): a measured speed above 1.5 times the limit is shown as
  //                 96 to 103 % of the limit.
  //   exSpeed:      with flowState 1, the part of the speed above the base rate the upload
  //                 would have had outside that state (and above the server's limit); 0 with
  //                 flowState 0.
  //   gainSpeed:    what the host may show as speed gained: exSpeed when it is above 0; else
  //                 the link speed last measured by the library's speed test minus speed,
  //                 when the link is faster; else speed / 10.
  //   flowState:    the server's "flowstate" for this upload as last answered: 0 normal, 1 the
  //                 server counts the upload as accelerated (see exSpeed).
  virtual void onTaskProgress(const std::string& taskID, int64_t fileSize, int64_t uploadedSize,
                              int64_t speed, int64_t exSpeed, int64_t gainSpeed,
                              int flowState) = 0;

  // One log line. format and its printf-style arguments come unformatted; every string is
  // valid only for the duration of the call. level: 1 error, 2 info, 3 developer trace, with
  // levelName "RSSDKOG_ERROR", "RSSDKOG_INFO", "RSSDKOG_DEV"; sourceFile the library unit
  // ("..\xpImpl\xpUploadTask.cpp"), function its qualified name, threadId the calling
  // thread's operating-system id in decimal. The library never filters by level.
  virtual void writeLog(int level, const char* levelName, const char* sourceFile,
                        const char* function, int line, const char* threadId,
                        const char* format, ...) = 0;

  // The host's code for the user's network carrier, reported as "t_isp".
  virtual int getISP() = 0;

  // Background hashing (startCalcSHA): after each 512 KiB block, offset being where the
  // block began (0 for the first); then one finish per job that got a file object and was not
  // withdrawn by stopCalcSHA.
  // onCalcSHAFinish: errorCode 0 and the whole block state list (one 20-byte entry per
  // block; one entry, the digest of empty input, for an empty file); or the host's own
  // openFile / readFile result, or 10006 for a read that delivered nothing or a negative
  // size, with an empty list; or 40002 (no block buffer) with the entries made before.
  // fileSize is what the file reported, 0 when the job ended before asking. The host may take
  // the list's contents.
  virtual void onCalcSHAProgress(const std::string& fileID, int64_t fileSize, int64_t offset) = 0;
  virtual void onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                               int errorCode, int64_t fileSize) = 0;
};
