// fini stops every report kind for the rest of the process, so this lives in its own
// executable: afterwards no record of any kind is sent and the batch list stops growing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/xpReportCapture.h"
#include "xpImpl/xpBatchRecord.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpReportData.h"

namespace {

using std::chrono::milliseconds;

// The core's views with the program's own batch list, which the core's detector never sees.
xpCoreViews testViews() { return xpReportCapture::views(); }
xpBatchReporter& batch() { return xpReportCapture::batch(); }

constexpr milliseconds kArrival{5000};

void sendHostRecord(uint64_t uin) {
  std::string reserved, sha, ip = "1.2.3.4", url = "u", fileID = "f", fileName = "n";
  xpReportDataEx(testViews())
      .reportData(3, uin, reserved, sha, ip, 0, true, 0, 0, 0, true, 0, url, fileID, fileName);
}

void sendTaskRecord(int64_t uin) {
  xpReportData report(testViews());
  report.fill(uin, "a.bin", 10, "", false);
  report.reportData(0, "", "10.0.0.1", 0, 0, 0, 10);
}

void flushBatch(int64_t uin) {
  xpBatchRecord line;
  line.uin = uin;
  line.size = 1;
  batch().addBatchRecord(line);
  batch().batchReportData(testViews());
}

TEST(ReportAfterFini, NoKindSendsAndTheBatchListStopsGrowing) {
  xpReportCapture capture;
  std::string error;
  ASSERT_TRUE(capture.start(&error)) << error;
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();

  // Every kind gets through before fini.
  sendTaskRecord(9700001);
  sendHostRecord(9700002);
  flushBatch(9700003);
  for (const char* uin : {"9700001", "9700002", "9700003"}) {
    SCOPED_TRACE(uin);
    EXPECT_FALSE(capture.waitForRecordOf(uin, kArrival).empty());
  }

  xpBatchRecord pending;
  pending.uin = 9700004;
  batch().addBatchRecord(pending);
  const size_t pendingAtFini = batch().pendingRecords();
  core->fini();
  const size_t received = capture.server().reportBodies().size();
  const size_t mark = capture.logMark();

  sendTaskRecord(9700011);
  sendHostRecord(9700012);
  EXPECT_EQ(batch().pendingRecords(), pendingAtFini);
  // Folds the pending line but sends nothing.
  batch().batchReportData(testViews());
  xpBatchReporter::batchReportData(testViews(), 9700013, 1, 1, 1, 1, 0, 1);

  // A second init does not bring reporting back.
  core->init(std::string(), "t", "p", "v", "q", false, 1, capture.sharedDelegate());
  core->setReportHost(capture.reportHost());
  sendTaskRecord(9700014);
  sendHostRecord(9700015);
  EXPECT_EQ(batch().pendingRecords(), 0u);

  EXPECT_FALSE(capture.server().waitForReports(received + 1, milliseconds(1000)))
      << "a record arrived after fini";
  EXPECT_TRUE(capture.logsStartingWith("json_str = ", mark).empty());
  EXPECT_TRUE(capture.logsStartingWith("batch json_str = ", mark).empty());
}

}  // namespace
