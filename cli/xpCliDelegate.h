// xpCliDelegate: the host tool's xpRESTfulDelegate.
//
// Files are xpLocalFile objects over the given paths; their open and read errors are noted on
// the transfer board, where task and hashing callbacks go too. Log lines go to the log sink.
// The library keeps the delegate until the process ends (final callbacks may come after fini),
// so it owns shared references to everything it forwards to. writeLog may run on any thread,
// under library locks: it only formats and writes through the console, never calls the library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "xpRESTfulDelegate.h"

class xpLogSink;
class xpTransferBoard;

class xpCliDelegate : public xpRESTfulDelegate {
 public:
  // readsStopOnInterrupt: file reads fail after Ctrl-C (for the blocking calcSHA of `sha`).
  xpCliDelegate(std::shared_ptr<xpLogSink> log, std::shared_ptr<xpTransferBoard> board,
                bool readsStopOnInterrupt);

  xpRESTfulFile* createFile(const std::string& path) override;
  void destroyFile(xpRESTfulFile* file) override;
  void onTaskFinish(const std::string& taskID, int errorCode,
                    const std::string& errorMessage) override;
  void onTaskStop(const std::string& taskID) override;
  void onTaskProgress(const std::string& taskID, int64_t fileSize, int64_t uploadedSize,
                      int64_t speed, int64_t exSpeed, int64_t gainSpeed, int flowState) override;
  void writeLog(int level, const char* levelName, const char* sourceFile, const char* function,
                int line, const char* threadId, const char* format, ...) override;
  int getISP() override;
  void onCalcSHAProgress(const std::string& fileID, int64_t fileSize, int64_t offset) override;
  void onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                       int errorCode, int64_t fileSize) override;

  // File objects created and not yet handed back; 0 after a clean run.
  int openFileObjects() const { return liveFiles_.load(); }

 private:
  const std::shared_ptr<xpLogSink> log_;
  const std::shared_ptr<xpTransferBoard> board_;
  const bool readsStopOnInterrupt_;
  std::atomic<int> liveFiles_{0};
};
