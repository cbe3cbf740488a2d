// xpBatchReporter: collects one xpBatchRecord per task record and host record and, when the
// task detector finds the library idle, folds them into one batch record (success and failure
// counts, total size, time span, speed) sent on the batch kind's own session.
//
// The core owns one and hands it to the record units and its detector with its views; it is
// never destroyed. A test may give records and a detector a batch list of its own.
//
// Thread-safe: lines come from serial queue 0 and host threads, the flush from the detector
// thread. The flush takes the lines out under the batch lock and folds and sends them after
// releasing it, so no lock is held while the record asks the host for getISP. The batch lock
// is the only lock (a leaf); batch IDs come from an atomic counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/xpMutex.h"
#include "xpImpl/xpBatchRecord.h"
#include "xpImpl/xpReportViews.h"

class xpBatchReporter {
 public:
  // Appends one line under the batch lock. Callers skip this once their kind is stopped.
  void addBatchRecord(const xpBatchRecord& record) EXCLUDES(batchLock_);

  // Flush: folds every collected line into one batch record, sends it and empties the list.
  // An empty list sends nothing and uses no batch ID. The record reads the settings, host
  // and the runtime's clock of views.
  void batchReportData(const xpReportViews& views) EXCLUDES(batchLock_);

  // Send: builds and posts the batch record (nothing once the batch kind is stopped).
  static void batchReportData(const xpReportViews& views, int64_t uin, uint32_t batchID,
                              uint32_t totalDelay, int64_t totalSize, uint32_t succCount,
                              uint32_t failCount, uint32_t connNum);

  // Lines waiting for the next flush.
  size_t pendingRecords() EXCLUDES(batchLock_);

 private:
  xpMutex batchLock_;
  std::vector<xpBatchRecord> records_ GUARDED_BY(batchLock_);  // oldest first
  std::atomic<uint32_t> batchCounter_{0};  // the first batch gets ID 1
};
