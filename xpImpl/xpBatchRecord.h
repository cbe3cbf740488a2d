// xpBatchRecord: the short line that every task record and host record leaves for the next
// batch summary. A plain value; copied into the batch list under its lock.
#pragma once

#include <cstdint>

struct xpBatchRecord {
  int64_t uin = 0;
  uint32_t connNum = 0;     // channel count
  uint32_t cpsDelay = 0;    // compression delay, ms
  uint32_t cmdDelay = 0;    // command delay, ms
  uint32_t shaDelay = 0;    // hashing delay, ms
  uint32_t updDelay = 0;    // upload delay, ms
  int64_t finishTime = 0;   // ms since the Unix epoch
  uint32_t errCode = 0;     // 0 for success
  int64_t size = 0;         // bytes
};
