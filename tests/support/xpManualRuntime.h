// xpManualRuntime: a runtime (xpRuntime) that runs nothing on its own. Jobs posted to any
// serial queue wait in one list until the test runs them, in posting order, on its own
// thread; delayed jobs wait until the test fires them; the clock moves when the test moves
// it; slices handed over wait until the test posts them, as the pool's worker would; every
// request and task record sent is kept for the test to read, and a request ends when the test
// answers it with what the server would send. So a task's whole upload runs on the test
// thread, in order, with no sleep and no thread of the library.
//
// Thread safety: meant for one thread; the lock only keeps a stray call from another thread
// from corrupting the lists. Jobs, postPacket and handlers run with it released.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/xpFakeViews.h"
#include "xpImpl/xpRuntime.h"

class xpManualRuntime : public xpRuntime {
 public:
  struct SentRequest {
    std::string taskID;
    xpSliceRequest request;
    bool answered = false;
  };

  xpManualRuntime();

  std::shared_ptr<const xpClock> clock() const override;
  void post(int queue, std::function<void()> job) override;
  void postAfter(int queue, std::chrono::milliseconds delay, std::function<void()> job) override;
  xpUploadPool& uploadPool() override;
  xpSliceBufferPool::Lease leaseSliceBuffer() override;
  int32_t sendRequest(const std::string& taskID, xpSliceRequest&& request) override;
  bool taskRecordsStopped() const override;
  void sendTaskRecord(const std::string& reportHost, const std::string& text) override;

  // The clock the runtime hands out.
  xpFakeClock& fakeClock() { return *clock_; }
  // The dispatcher: every slice handed over, and the pauses and cancellations asked for.
  xpFakeUploadPool& dispatcher() { return *slices_; }

  // Runs the posted jobs in order, and those they post, until none is left; how many ran.
  // The queue each job was posted to is kept in postedQueues().
  size_t runJobs();
  std::vector<int> postedQueues() const;
  // The delays of the delayed jobs still held, in posting order.
  std::vector<std::chrono::milliseconds> pendingDelays() const;
  // Moves every delayed job behind the posted ones, as if its delay had passed.
  size_t fireDelayed();
  // Calls postPacket on every slice handed over since the last call, in order, as the pool's
  // worker does; how many.
  size_t postSlices();

  // Every request sent so far, answered or not, oldest first.
  size_t requestCount() const;
  const xpSliceRequest& request(size_t index) const;
  std::string requestTaskID(size_t index) const;
  // Ends request index: its progress handler hears the whole body sent (as libcurl reports
  // it), then its response handler hears code and body. Each request is answered once.
  void answer(size_t index, int32_t code, const std::string& body);
  // Leases handed out and not yet given back.
  size_t leasesOut() const;

  // The task records sent, as (report host, text).
  std::vector<std::pair<std::string, std::string>> taskRecords() const;

 private:
  struct Job {
    int queue;
    std::function<void()> job;
  };
  struct Delayed {
    int queue;
    std::chrono::milliseconds delay;
    std::function<void()> job;
  };

  const std::shared_ptr<xpFakeClock> clock_ = std::make_shared<xpFakeClock>();
  const std::shared_ptr<xpFakeUploadPool> slices_ = std::make_shared<xpFakeUploadPool>();
  const std::shared_ptr<size_t> leasesOut_ = std::make_shared<size_t>(0);  // under *leaseLock_
  const std::shared_ptr<std::mutex> leaseLock_ = std::make_shared<std::mutex>();

  mutable std::mutex lock_;
  std::deque<Job> jobs_;
  std::vector<int> postedQueues_;
  std::vector<Delayed> delayed_;
  size_t slicesPosted_ = 0;
  std::deque<SentRequest> requests_;  // a deque: request() references stay valid
  std::vector<std::pair<std::string, std::string>> records_;
};
