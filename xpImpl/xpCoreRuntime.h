// xpCoreRuntime: the runtime of the core (xpRuntime) on the process's own parts: the seven
// serial queues, the worker pool (xpUploadThreadPool), the slice buffer pool, the connection
// wrapper's shared upload session, the task records' report sender and the clock the core
// was built with. It owns none of
// them: they are process-wide and never destroyed, and so is the core's runtime.
//
// Thread safety: as xpRuntime's; it holds no state of its own after construction.
#pragma once

#include <memory>

#include "xpImpl/xpRuntime.h"

class xpCoreRuntime : public xpRuntime {
 public:
  explicit xpCoreRuntime(std::shared_ptr<const xpClock> clock);

  std::shared_ptr<const xpClock> clock() const override;
  void post(int queue, std::function<void()> job) override;
  void postAfter(int queue, std::chrono::milliseconds delay, std::function<void()> job) override;
  xpUploadPool& uploadPool() override;
  xpSliceBufferPool::Lease leaseSliceBuffer() override;
  int32_t sendRequest(const std::string& taskID, xpSliceRequest&& request) override;
  bool taskRecordsStopped() const override;
  void sendTaskRecord(const std::string& reportHost, const std::string& text) override;

 private:
  const std::shared_ptr<const xpClock> clock_;
};
