// xpQuietDelegate: the benchmarks' host. Files are TestFile objects (pread), log lines are
// dropped so that logging never shows in a figure, and every callback does nothing unless a
// benchmark overrides it. Safe from any thread as long as the overrides are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestFile.h"
#include "xpRESTfulDelegate.h"

class xpQuietDelegate : public xpRESTfulDelegate {
 public:
  xpRESTfulFile* createFile(const std::string& path) override { return new TestFile(path); }
  void destroyFile(xpRESTfulFile* file) override { delete file; }
  void onTaskFinish(const std::string&, int, const std::string&) override {}
  void onTaskStop(const std::string&) override {}
  void onTaskProgress(const std::string&, int64_t, int64_t, int64_t, int64_t, int64_t,
                      int) override {}
  void writeLog(int, const char*, const char*, const char*, int, const char*, const char*,
                ...) override {}
  int getISP() override { return 0; }
  void onCalcSHAProgress(const std::string&, int64_t, int64_t) override {}
  void onCalcSHAFinish(const std::string&, std::vector<std::string>&, int, int64_t) override {}
};
