// xpLogRecordingDelegate: a host delegate for tests that keeps every log line (formatted) and
// answers getISP with a fixed code. Task, progress and hashing callbacks are ignored; files
// cannot be created. Thread-safe: writeLog arrives from every library thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "xpRESTfulDelegate.h"

class xpLogRecordingDelegate : public xpRESTfulDelegate {
 public:
  struct LogLine {
    int level = 0;
    std::string unit;
    std::string format;
    std::string text;  // format with its arguments applied
  };

  explicit xpLogRecordingDelegate(int isp) : isp_(isp) {}

  xpRESTfulFile* createFile(const std::string&) override { return nullptr; }
  void destroyFile(xpRESTfulFile*) override {}
  void onTaskFinish(const std::string&, int, const std::string&) override {}
  void onTaskStop(const std::string&) override {}
  void onTaskProgress(const std::string&, int64_t, int64_t, int64_t, int64_t, int64_t,
                      int) override {}
  void writeLog(int level, const char* levelName, const char* sourceFile, const char* function,
                int line, const char* threadId, const char* format, ...) override;
  int getISP() override { return isp_; }
  void onCalcSHAProgress(const std::string&, int64_t, int64_t) override {}
  void onCalcSHAFinish(const std::string&, std::vector<std::string>&, int, int64_t) override {}

  size_t lineCount() const;
  // Texts of the lines from index `since` on that start with prefix.
  std::vector<std::string> linesStartingWith(const std::string& prefix, size_t since = 0) const;
  // Waits until a line from index `since` on starts with prefix; returns its text, or ""
  // once the timeout passed.
  std::string waitForLine(const std::string& prefix, size_t since,
                          std::chrono::milliseconds timeout) const;

 private:
  const int isp_;
  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<LogLine> lines_;  // guarded by lock_
};
