// TestDelegate: the test host's xpRESTfulDelegate. It records every callback and every log
// line (formatted with vsnprintf), serves files as TestFile objects with per-path faults, and
// guards secrets: any log line whose formatted text contains a string registered with
// forbidInLogs fails the running test (ADD_FAILURE), in every test that uses a TestDelegate.
//
// Thread safety: every member is safe from any thread. Callbacks are recorded under one
// internal lock; the final-callback hook runs after recording, outside that lock, so it may
// call back into the library. Every wait is bounded by its timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/TestFile.h"
#include "xpRESTfulDelegate.h"

class TestDelegate : public xpRESTfulDelegate {
 public:
  using Timeout = std::chrono::milliseconds;

  struct TaskEvent {
    enum Kind { Finish, Stop, Progress };
    Kind kind = Finish;
    std::string taskID;
    int code = 0;  // Finish only
    std::string message;  // Finish only
    int64_t fileSize = 0, uploadedSize = 0, speed = 0, exSpeed = 0, gainSpeed = 0;  // Progress
    int flowState = 0;  // Progress
  };
  struct LogLine {
    int level = 0;
    std::string levelName, sourceFile, function;
    int line = 0;
    std::string threadId;
    std::string format;  // as passed
    std::string text;    // format with its arguments
  };
  struct ShaProgress {
    std::string fileID;
    int64_t fileSize = 0, offset = 0;
  };
  struct ShaFinish {
    std::string fileID;
    std::vector<std::string> shaList;
    int errorCode = 0;
    int64_t fileSize = 0;
  };

  // Process-wide: every TestDelegate fails the test on a log line containing secret.
  // Empty strings are ignored; use distinctive secrets (a short one matches by accident).
  static void forbidInLogs(const std::string& secret);

  // Files: createFile serves a TestFile with the faults set for its path (none by default).
  void setFileFaults(const std::string& path, const TestFile::Faults& faults);
  int filesCreated() const;
  int filesDestroyed() const;
  // Files handed back to destroyFile while still open (the library skipped closeFile).
  int filesDestroyedOpen() const;

  void setIsp(int isp);
  // Called on the callback thread after each onTaskFinish / onTaskStop has been recorded.
  void setOnFinal(std::function<void(const TaskEvent&)> hook);

  // Recorded task callbacks, in arrival order.
  std::vector<TaskEvent> events() const;
  // The onTaskFinish / onTaskStop events of one task.
  std::vector<TaskEvent> finals(const std::string& taskID) const;
  // The first final event of taskID, waiting up to timeout for it.
  std::optional<TaskEvent> waitForFinal(const std::string& taskID, Timeout timeout);

  std::vector<LogLine> logs() const;
  // Lines whose format is exactly format / whose formatted text contains text.
  size_t countLogFormat(const std::string& format) const;
  size_t countLogText(const std::string& text) const;
  bool waitForLogFormat(const std::string& format, Timeout timeout);

  std::vector<ShaProgress> shaProgress() const;
  std::vector<ShaFinish> shaFinishes() const;
  std::optional<ShaFinish> waitForShaFinish(const std::string& fileID, Timeout timeout);

  // Waits until condition() holds, re-checking whenever a callback or log line arrives (and
  // at least every 20 ms). condition is called without the delegate's lock.
  bool waitUntil(const std::function<bool()>& condition, Timeout timeout);

  // xpRESTfulDelegate
  xpRESTfulFile* createFile(const std::string& path) override;
  void destroyFile(xpRESTfulFile* file) override;
  void onTaskFinish(const std::string& taskID, int errorCode,
                    const std::string& errorMessage) override;
  void onTaskStop(const std::string& taskID) override;
  void onTaskProgress(const std::string& taskID, int64_t fileSize, int64_t uploadedSize,
                      int64_t speed, int64_t exSpeed, int64_t gainSpeed, int flowState) override;
  void writeLog(int level, const char* levelName, const char* sourceFile, const char* function,
                int line, const char* threadId, const char* format, ...) override
      __attribute__((format(printf, 8, 9)));
  int getISP() override;
  void onCalcSHAProgress(const std::string& fileID, int64_t fileSize, int64_t offset) override;
  void onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList, int errorCode,
                       int64_t fileSize) override;

 private:
  void recordFinal(TaskEvent event);
  void changed();  // bumps generation_ and wakes waiters; lock_ held

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  std::map<std::string, TestFile::Faults> faults_;
  int filesCreated_ = 0;
  int filesDestroyed_ = 0;
  int filesDestroyedOpen_ = 0;
  int isp_ = 0;
  std::function<void(const TaskEvent&)> onFinal_;
  std::vector<TaskEvent> events_;
  std::vector<LogLine> logs_;
  std::vector<ShaProgress> shaProgress_;
  std::vector<ShaFinish> shaFinishes_;
};
