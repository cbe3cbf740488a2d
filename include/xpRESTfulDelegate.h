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
  // At most every 200 ms per task while data flows. Speeds are bytes per second.
  virtual void onTaskProgress(const std::string& taskID, int64_t fileSize, int64_t uploadedSize,
                              int64_t speed, int64_t exSpeed, int64_t gainSpeed,
                              int flowState) = 0;

  // One log line. format and its printf-style arguments come unformatted; every string is
  // valid only for the duration of the call. level: 1 error, 2 info, 3 developer trace.
  virtual void writeLog(int level, const char* levelName, const char* sourceFile,
                        const char* function, int line, const char* threadId,
                        const char* format, ...) = 0;

  // The host's code for the user's network carrier, reported as "t_isp".
  virtual int getISP() = 0;

  // Background hashing (startCalcSHA): after each 512 KiB block, offset being where the
  // block began; then one finish per job. The host may take the list's contents.
  virtual void onCalcSHAProgress(const std::string& fileID, int64_t fileSize, int64_t offset) = 0;
  virtual void onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                               int errorCode, int64_t fileSize) = 0;
};
