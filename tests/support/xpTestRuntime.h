// xpTestRuntime: the core's runtime with the parts a test names swapped for its own: the
// clock, the dispatcher the slices are handed to, and where the delayed jobs of serial queue
// 0 wait. Jobs still run on the real serial queues, and leases, requests and records go to
// the real buffer pool, upload session and report sender. For tests of a unit on fake views
// that wait for the queues; a test that runs everything on its own thread takes
// xpManualRuntime instead.
//
// Thread safety: as xpRuntime's; the parts are fixed at construction.
#pragma once

#include <memory>

#include "support/xpJobScheduler.h"
#include "xpImpl/xpRuntime.h"

class xpTestRuntime : public xpRuntime {
 public:
  // A null part is the core's: the system clock, the worker pool, the queue's own timer.
  xpTestRuntime(std::shared_ptr<const xpClock> clock, std::shared_ptr<xpUploadPool> slices,
                std::shared_ptr<xpJobScheduler> delays);

  std::shared_ptr<const xpClock> clock() const override;
  void post(int queue, std::function<void()> job) override;
  void postAfter(int queue, std::chrono::milliseconds delay, std::function<void()> job) override;
  xpUploadPool& uploadPool() override;
  xpSliceBufferPool::Lease leaseSliceBuffer() override;
  int32_t sendRequest(const std::string& taskID, xpSliceRequest&& request) override;
  bool taskRecordsStopped() const override;
  void sendTaskRecord(const std::string& reportHost, const std::string& text) override;

 private:
  const std::shared_ptr<xpRuntime> core_;
  const std::shared_ptr<const xpClock> clock_;
  const std::shared_ptr<xpUploadPool> slices_;
  const std::shared_ptr<xpJobScheduler> delays_;
};
