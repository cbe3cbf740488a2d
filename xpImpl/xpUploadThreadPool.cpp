#include "xpImpl/xpUploadThreadPool.h"

#include "common/xpLog.h"
#include "common/xpMutexLock.h"
#include "common/xpClock.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpSliceBufferPool.h"
#include "xpImpl/xpUploadSliceBase.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadThreadPool.cpp";

xpUploadThreadPool::xpUploadThreadPool() {
  // A data slice waiting for a buffer is taken as soon as a request gives one back. Only
  // then: a worker asleep on an empty queue has nothing to gain from the wake-up, and every
  // packet's end gives a buffer back.
  xpSliceBufferPool::shared().setReturnListener([this] {
    xpMutexLock lock(queueLock_);
    if (waitingForBuffer_) wakeUp_.notify_all();
  });
}

// The instance is never destroyed while the process runs; the worker would outlive it, so a
// destruction detaches nothing and only drops what the pool holds.
xpUploadThreadPool::~xpUploadThreadPool() {
  XPLOG_DEV("~xpUploadThreadPool");
  xpSliceBufferPool::shared().setReturnListener(nullptr);
  {
    xpMutexLock lock(queueLock_);
    queue_.clear();
  }
  xpMutexLock lock(wrappersLock_);
  wrappers_.clear();
}

void xpUploadThreadPool::enqueue(const std::vector<std::shared_ptr<xpUploadSliceBase>>& slices) {
  size_t queued = 0;
  {
    xpMutexLock lock(queueLock_);
    for (const auto& slice : slices) {
      XPLOG_DEV("enqueue slice->reqID=%d", slice->reqID);
      queue_.push_back(slice);
    }
    queued = queue_.size();
  }
  // Outside the lock, so the worker does not wake only to wait for it.
  if (!slices.empty()) wakeUp_.notify_all();
  xpMutexLock lock(workersLock_);
  while (queued > 0 && workers_.size() < kMaxWorkers) {
    workers_.emplace_back([this]() { workerLoop(); });
    --queued;
  }
}

void xpUploadThreadPool::workerLoop() {
  auto wrapper = std::make_shared<xpMultiCurlWrapper>();
  {
    xpMutexLock lock(wrappersLock_);
    wrappers_.push_back(wrapper);
  }
  for (;;) {
    std::shared_ptr<xpUploadSliceBase> slice;
    {
      xpMutexLock lock(queueLock_);
      lock.wait(wakeUp_, [this]() REQUIRES(queueLock_) {
        const bool ready = !paused_ && !queue_.empty();
        waitingForBuffer_ = ready && !frontCanGo();
        const bool take = ready && !waitingForBuffer_;
        if (!take) ++sleeps_;
        return take;
      });
      slice = std::move(queue_.front());
      queue_.pop_front();
      posting_ = true;
      XPLOG_DEV("dequeue task->reqID=%d", slice->reqID);
    }
    slice->postPacket();
    slice.reset();
    xpMutexLock lock(queueLock_);
    posting_ = false;
    postDone_.notify_all();
  }
}

bool xpUploadThreadPool::frontCanGo() {
  // The worker is the only taker of slice buffers, so one that is free now is still free
  // when the slice's postPacket asks for it.
  return !queue_.front()->needsSliceBuffer() || xpSliceBufferPool::shared().available();
}

void xpUploadThreadPool::pauseDispatch() {
  xpMutexLock lock(queueLock_);
  // No wake-up: a pause gives the worker nothing to do, and a worker that is awake finds the
  // flag before it takes the next slice. Every finished task pauses once.
  paused_ = true;
  // postPacket never waits for the network or for serial queue 0, so this wait is short.
  lock.wait(postDone_, [this]() REQUIRES(queueLock_) { return !posting_; });
}

void xpUploadThreadPool::resumeDispatch() {
  bool work = false;
  {
    xpMutexLock lock(queueLock_);
    paused_ = false;
    work = !queue_.empty();
  }
  // A worker asleep on an empty queue stays asleep; the next enqueue wakes it.
  if (work) wakeUp_.notify_all();
}

void xpUploadThreadPool::cancelTaskRequests(const std::string& taskID) {
  // Every wrapper works on the one process-wide request table, so one call reaches them all.
  xpMutexLock lock(wrappersLock_);
  if (!wrappers_.empty()) wrappers_.front()->cancelRequests(taskID);
}

void xpUploadThreadPool::resetConnection(const xpClock& clock) {
  const int64_t now = clock.nowSeconds();
  xpMutexLock lock(wrappersLock_);
  if (now - lastResetTime_ < 1) return;
  lastResetTime_ = now;
  XPLOG_ERROR("resetConnection: aborting every request in flight");
  // All wrappers share one session, so one call reaches every request.
  if (!wrappers_.empty()) xpMultiCurlWrapper::resetConnection();
}

size_t xpUploadThreadPool::queuedCount() {
  xpMutexLock lock(queueLock_);
  return queue_.size();
}

uint64_t xpUploadThreadPool::workerSleeps() {
  xpMutexLock lock(queueLock_);
  return sleeps_;
}

bool xpUploadThreadPool::isWaitingForBuffer() {
  xpMutexLock lock(queueLock_);
  return waitingForBuffer_;
}

size_t xpUploadThreadPool::workerCount() {
  xpMutexLock lock(workersLock_);
  return workers_.size();
}

bool xpUploadThreadPool::isPaused() {
  xpMutexLock lock(queueLock_);
  return paused_;
}
