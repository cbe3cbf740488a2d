// xpLogRecorder: a host delegate that only keeps log lines, each formatted as the host would
// print it, so tests can look for (or rule out) texts in everything the library logged.
// File and task callbacks do nothing. Thread-safe: writeLog comes from every library thread.
#pragma once

#include <chrono>
#include <mutex>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "xpRESTfulDelegate.h"

class xpLogRecorder : public xpRESTfulDelegate {
 public:
  struct Line {
    int level;
    std::string sourceFile;
    std::string function;
    std::string threadId;
    std::string format;
    std::string text;  // format with its arguments applied
  };

  std::vector<Line> lines() const;
  // True if any formatted line contains needle.
  bool contains(const std::string& needle) const;
  // Waits (bounded) until a formatted line contains needle.
  bool waitFor(const std::string& needle, std::chrono::milliseconds limit) const;
  void clear();

  xpRESTfulFile* createFile(const std::string&) override { return nullptr; }
  void destroyFile(xpRESTfulFile*) override {}
  void onTaskFinish(const std::string&, int, const std::string&) override {}
  void onTaskStop(const std::string&) override {}
  void onTaskProgress(const std::string&, int64_t, int64_t, int64_t, int64_t, int64_t,
                      int) override {}
  void writeLog(int level, const char* levelName, const char* sourceFile, const char* function,
                int line, const char* threadId, const char* format, ...) override
      __attribute__((format(printf, 8, 9)));
  int getISP() override { return 0; }
  void onCalcSHAProgress(const std::string&, int64_t, int64_t) override {}
  void onCalcSHAFinish(const std::string&, std::vector<std::string>&, int, int64_t) override {}

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<Line> lines_;  // guarded by lock_
};

// The process's recorder: on first use, initialises the core with it as the delegate (so the
// transport's log sink reaches it too); later calls return the same recorder.
std::shared_ptr<xpLogRecorder> xpSharedLogRecorder();
