// xpRuntime: everything a task and its slices need from the process besides the host and the
// settings: the clock, the serial queues (now or after a delay), the pool slices are handed
// to, the slice buffers, and the sending of a packet's request and of a task's statistics
// record. A unit is handed one at construction and reaches none of these by itself, so a test
// hands it a runtime that runs nothing on its own (tests/support/xpManualRuntime.h) and
// drives the whole upload from the test thread. The core's is xpCoreRuntime: the real queue
// threads, pool, buffers, wrapper and report sender.
//
// Thread safety: every operation may be called from any thread (tasks call them from serial
// queue 0, slices from the pool's worker and the session thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/xpClock.h"
#include "xpImpl/xpSliceBufferPool.h"
#include "xpImpl/xpSliceRequest.h"
#include "xpImpl/xpUploadPool.h"

class xpRuntime {
 public:
  virtual ~xpRuntime() = default;

  // The wall clock every figure and record of the unit is read from.
  virtual std::shared_ptr<const xpClock> clock() const = 0;

  // Runs job on serial queue queue (0 to 6; kTaskQueue for task jobs), after the jobs posted
  // to it before, one at a time.
  virtual void post(int queue, std::function<void()> job) = 0;
  // Runs job on serial queue queue once delay has passed.
  virtual void postAfter(int queue, std::chrono::milliseconds delay, std::function<void()> job) = 0;

  // Where a task hands the slices it makes, and how it stops them.
  virtual xpUploadPool& uploadPool() = 0;

  // A free 512 KiB slice buffer for a data packet's bytes, or null while none is free.
  virtual xpSliceBufferPool::Lease leaseSliceBuffer() = 0;

  // Sends request, registered under taskID so the task's requests can be aborted; returns at
  // once. Every request sent ends exactly once through its onResponse. Returns 0.
  virtual int32_t sendRequest(const std::string& taskID, xpSliceRequest&& request) = 0;

  // Whether the statistics records of tasks are no longer sent (after fini): a task then
  // builds none.
  virtual bool taskRecordsStopped() const = 0;
  // Sends text, one task's statistics record, to the report endpoint at reportHost (host or
  // host:port); returns at once, and nothing comes back.
  virtual void sendTaskRecord(const std::string& reportHost, const std::string& text) = 0;
};
