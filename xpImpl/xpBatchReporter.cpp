// The batch list, its flush into one batch record, and the batch record's send.
#include "common/xpMutexLock.h"
#include "xpImpl/xpBatchReporter.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "xpImpl/xpReportRecordText.h"
#include "common/xpLog.h"
#include "xpImpl/xpReportData.h"
#include "xpImpl/xpReportSender.h"

static const char* const kLogUnit = "..\\xpImpl\\xpReportData.cpp";

namespace {

// Bytes per millisecond of the batch span. Widened before the +1 so a span of 0xffffffff
// cannot divide by zero.
uint64_t batchSpeed(int64_t totalSize, uint32_t totalDelay) {
  return static_cast<uint64_t>(totalSize) / (static_cast<uint64_t>(totalDelay) + 1);
}

}  // namespace

void xpBatchReporter::addBatchRecord(const xpBatchRecord& record) {
  xpMutexLock lock(batchLock_);
  records_.push_back(record);
}

size_t xpBatchReporter::pendingRecords() {
  xpMutexLock lock(batchLock_);
  return records_.size();
}

void xpBatchReporter::batchReportData(const xpReportViews& views) {
  // The lines are taken out under the batch lock and folded and sent after it is released:
  // building the record asks the host for getISP, which must not run under a library lock.
  std::vector<xpBatchRecord> lines;
  {
    xpMutexLock lock(batchLock_);
    if (records_.empty()) return;
    lines.swap(records_);
  }

  uint32_t succ = 0;
  uint32_t fail = 0;
  int64_t totalSize = 0;
  bool haveBegin = false;
  int64_t begin = 0;
  int64_t end = 0;
  for (const xpBatchRecord& r : lines) {
    if (r.errCode == 0) {
      ++succ;
    } else {
      ++fail;
    }
    totalSize += r.size;
    const int64_t taskEnd = r.finishTime;
    const int64_t taskBegin = taskEnd - static_cast<int64_t>(r.shaDelay) -
                              static_cast<int64_t>(r.updDelay) -
                              static_cast<int64_t>(r.cpsDelay) - static_cast<int64_t>(r.cmdDelay);
    XPLOG_DEV(
        "batch debug taskbegin=%lld taskend=%lld rpttime=%lld cmddelay=%lld, cpsdelay=%lld, "
        "upddelay=%lld, shadelay=%lld totalsize=%lld",
        static_cast<long long>(taskBegin), static_cast<long long>(taskEnd),
        static_cast<long long>(taskEnd), static_cast<long long>(r.cmdDelay),
        static_cast<long long>(r.cpsDelay), static_cast<long long>(r.updDelay),
        static_cast<long long>(r.shaDelay), static_cast<long long>(totalSize));
    // The span from the earliest begin to the latest end: overlapping tasks count once.
    if (taskEnd > end) end = taskEnd;
    if (!haveBegin || taskBegin < begin) {
      begin = taskBegin;
      haveBegin = true;
    }
  }
  XPLOG_INFO("batch debug timeend=%lld, timebegin=%lld", static_cast<long long>(end),
             static_cast<long long>(begin));

  const uint32_t totalDelay = static_cast<uint32_t>(end - begin);
  const uint32_t batchID = ++batchCounter_;
  const xpBatchRecord& newest = lines.back();
  XPLOG_INFO("batch debug uin=%lld batchID=%d", static_cast<long long>(newest.uin),
             static_cast<int>(batchID));
  const uint64_t speed = batchSpeed(totalSize, totalDelay);
  XPLOG_INFO("batch debug totalDekay=%d totalSize=%lld succcount=%d errcount=%d speed=%d",
             static_cast<int>(totalDelay), static_cast<long long>(totalSize),
             static_cast<int>(succ), static_cast<int>(fail), static_cast<int>(speed));

  batchReportData(views, newest.uin, batchID, totalDelay, totalSize, succ, fail, newest.connNum);
}

void xpBatchReporter::batchReportData(const xpReportViews& views, int64_t uin, uint32_t batchID,
                                      uint32_t totalDelay, int64_t totalSize, uint32_t succCount,
                                      uint32_t failCount, uint32_t connNum) {
  xpReportSender& sender = xpReportSender::batchRecords();
  if (sender.isStopped()) return;

  xpReportRecordText record;
  xpReportCommonFields(views, record);
  record.addNumber("t_action", 4);
  record.addNumber("t_err_code", 0);
  record.addText("t_err_msg", std::string());
  record.addNumber("t_uin", static_cast<long long>(uin));
  record.addNumber("t_total_size", static_cast<long long>(totalSize));
  record.addNumber("t_file_size", static_cast<long long>(totalSize));
  record.addNumber("t_file_speed",
                   static_cast<unsigned long long>(batchSpeed(totalSize, totalDelay)));
  record.addNumber("t_conn_num", connNum);
  record.addNumber("t_batch_id", batchID);
  record.addNumber("t_batch_num", succCount + failCount);
  record.addNumber("t_total_delay", totalDelay);
  record.addText("t_extend2", std::to_string(succCount));
  const std::string text = record.envelopeText();

  XPLOG_INFO("batch json_str = %s", text.c_str());
  sender.send(views.settings->getReportHost(), text);
}
