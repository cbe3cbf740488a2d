// xpReportCapture: the report side of a test process. Starts a reference server whose
// plain-HTTP report endpoint keeps every body, initialises the core with a TestDelegate and points the core's report host at that endpoint. The core's own task detector
// is parked (start() must come before the core's first use), so batches go out only when a
// test flushes them. Records are looked up by
// their "t_uin", so each test case uses a user number of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/xpReferenceServer.h"
#include "support/TestDelegate.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpCoreViews.h"

class xpReportCapture {
 public:
  static constexpr int kIsp = 7;
  static constexpr const char* kTerminal = "PC 01,lab";
  static constexpr const char* kPlatformName = "Windows\t10";
  static constexpr const char* kAppVersion = "1.2 beta";

  xpReportCapture();
  ~xpReportCapture();

  // The batch list of the program's records and detectors: its own, so the core's detector
  // never flushes what a test is about to look at. Never destroyed.
  static xpBatchReporter& batch();
  // The core's views with that batch list: what report records and detectors of a test take.
  static xpCoreViews views();

  // False (with a message) when the server cannot start.
  bool start(std::string* error);
  void stop();

  TestDelegate& delegate() { return *delegate_; }
  std::shared_ptr<TestDelegate> sharedDelegate() const { return delegate_; }
  xpReferenceServer& server() { return *server_; }
  std::string reportHost() const;  // "127.0.0.1:<report port>"

  // The first body whose "t_uin" is uinText, waiting for it up to timeout; "" if none came.
  std::string waitForRecordOf(const std::string& uinText, std::chrono::milliseconds timeout) const;
  // Bodies received so far holding that user number.
  size_t recordsOf(const std::string& uinText) const;

  // Log lines: a mark is the number of lines so far; the queries look at lines after it.
  size_t logMark() const;
  std::vector<std::string> logsStartingWith(const std::string& prefix, size_t since) const;
  // The first such line, waiting for it up to timeout; "" if none came.
  std::string waitForLog(const std::string& prefix, size_t since,
                         std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<TestDelegate> delegate_;
  std::unique_ptr<xpReferenceServer> server_;
};
