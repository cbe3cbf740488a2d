// xpBatchReporter: collects one xpBatchRecord per task record and host record and, when the
// task detector finds the library idle, folds them into one batch record (success and failure
// counts, total size, time span, speed) sent on the batch kind's own session.
//
// Process-wide state, never destroyed. Thread-safe: lines come from serial queue 0 and host
// threads, the flush from the detector thread. The flush takes the lines out under the batch
// lock and folds and sends them after releasing it, so no lock is held while the record asks
// the host for getISP. The batch lock is the only lock; batch IDs come from an atomic counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xpImpl/xpBatchRecord.h"
#include "xpImpl/xpCoreViews.h"

class xpBatchReporter {
 public:
  // Appends one line under the batch lock. Callers skip this once their kind is stopped.
  static void addBatchRecord(const xpBatchRecord& record);

  // Flush: folds every collected line into one batch record, sends it and empties the list.
  // An empty list sends nothing and uses no batch ID. The record reads the settings, host
  // and clock of views.
  static void batchReportData(const xpCoreViews& views);

  // Send: builds and posts the batch record (nothing once the batch kind is stopped).
  static void batchReportData(const xpCoreViews& views, int64_t uin, uint32_t batchID,
                              uint32_t totalDelay, int64_t totalSize, uint32_t succCount,
                              uint32_t failCount, uint32_t connNum);

  // Lines waiting for the next flush.
  static size_t pendingRecords();
};
