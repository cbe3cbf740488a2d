// xpCDelegate: the xpRESTfulDelegate that the C interface's xpupload_init hands the core. It
// turns each call into the matching callback of the host's C table: strings as UTF-8 char
// pointers valid for the call, the block state list as one flat byte array, and log lines
// formatted here (the C host gets the text, not a format and arguments). Missing callbacks
// are skipped. Stateless apart from the table, so any thread may call it at any time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xpImpl/capi/xpCCallbacks.h"
#include "xpRESTfulDelegate.h"

class xpCDelegate final : public xpRESTfulDelegate {
 public:
  explicit xpCDelegate(xpCCallbacks callbacks);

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

 private:
  const xpCCallbacks callbacks_;
};
