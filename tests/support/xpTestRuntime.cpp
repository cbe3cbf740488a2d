/*
 * Wraps a core runtime of its own and forwards calls to it, except where a test has named a
 * replacement for the slice pool or the task queue's delays. A given clock goes into the core
 * runtime itself, so both share one time source.
 */
#include "support/xpTestRuntime.h"

#include <utility>

#include "common/xpSerialQueue.h"
#include "xpImpl/xpCoreRuntime.h"

// clock_ is read back from core_, which works because core_ is declared, and so initialised,
// first.
xpTestRuntime::xpTestRuntime(std::shared_ptr<const xpClock> clock,
                             std::shared_ptr<xpUploadPool> slices,
                             std::shared_ptr<xpJobScheduler> delays)
    : core_(std::make_shared<xpCoreRuntime>(clock ? clock : xpClock::system())),
      clock_(core_->clock()),
      slices_(std::move(slices)),
      delays_(std::move(delays)) {}

std::shared_ptr<const xpClock> xpTestRuntime::clock() const { return clock_; }

void xpTestRuntime::post(int queue, std::function<void()> job) {
  core_->post(queue, std::move(job));
}

void xpTestRuntime::postAfter(int queue, std::chrono::milliseconds delay,
                              std::function<void()> job) {
  // Delayed jobs for other queues keep the core's timer even when a scheduler was given.
  if (delays_ && queue == kTaskQueue) {
    delays_->postAfter(delay, std::move(job));
    return;
  }
  core_->postAfter(queue, delay, std::move(job));
}

xpUploadPool& xpTestRuntime::uploadPool() { return slices_ ? *slices_ : core_->uploadPool(); }

xpSliceBufferPool::Lease xpTestRuntime::leaseSliceBuffer() { return core_->leaseSliceBuffer(); }

int32_t xpTestRuntime::sendRequest(const std::string& taskID, xpSliceRequest&& request) {
  return core_->sendRequest(taskID, std::move(request));
}

bool xpTestRuntime::taskRecordsStopped() const { return core_->taskRecordsStopped(); }

void xpTestRuntime::sendTaskRecord(const std::string& reportHost, const std::string& text) {
  core_->sendTaskRecord(reportHost, text);
}
