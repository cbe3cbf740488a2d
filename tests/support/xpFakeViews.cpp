/*
 * Fakes that record what is asked of them under their own mutex and hand back copies, so a test
 * can inspect a snapshot while units keep calling. The two schedulers differ: one holds jobs until
 * the test releases them, the other forwards each at once with a fixed wait. Both end on the queue
 * at kTaskQueue.
 */
#include "support/xpFakeViews.h"

#include <utility>

#include "common/xpSerialQueue.h"
#include "support/xpTestRuntime.h"

xpFakeHostLink::xpFakeHostLink(std::shared_ptr<xpRESTfulDelegate> delegate)
    : delegate_(std::move(delegate)) {}

std::shared_ptr<xpRESTfulDelegate> xpFakeHostLink::getDelegate() const {
  // Counted before the lock is taken; the counter is atomic and a fetch that yields null counts
  // too.
  ++fetches_;
  std::lock_guard<std::mutex> guard(lock_);
  return delegate_;
}

void xpFakeHostLink::setDelegate(std::shared_ptr<xpRESTfulDelegate> delegate) {
  std::lock_guard<std::mutex> guard(lock_);
  delegate_ = std::move(delegate);
}

void xpFakeRegistry::deleteXpUploadTask(const std::string& taskID) {
  std::lock_guard<std::mutex> guard(lock_);
  deleted_.push_back(taskID);
}

std::vector<std::string> xpFakeRegistry::deleted() const {
  std::lock_guard<std::mutex> guard(lock_);
  return deleted_;
}

void xpFakeUploadPool::enqueue(const std::vector<std::shared_ptr<xpUploadSliceBase>>& slices) {
  std::lock_guard<std::mutex> guard(lock_);
  enqueued_.insert(enqueued_.end(), slices.begin(), slices.end());
}

void xpFakeUploadPool::pauseDispatch() {
  std::lock_guard<std::mutex> guard(lock_);
  ++pauses_;
}

void xpFakeUploadPool::resumeDispatch() {
  std::lock_guard<std::mutex> guard(lock_);
  ++resumes_;
}

void xpFakeUploadPool::cancelTaskRequests(const std::string& taskID) {
  std::lock_guard<std::mutex> guard(lock_);
  cancelled_.push_back(taskID);
}

std::vector<std::shared_ptr<xpUploadSliceBase>> xpFakeUploadPool::enqueued() const {
  std::lock_guard<std::mutex> guard(lock_);
  return enqueued_;
}

std::vector<std::string> xpFakeUploadPool::cancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancelled_;
}

int xpFakeUploadPool::pauses() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pauses_;
}

void xpFakeScheduler::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.emplace_back(delay, std::move(job));
}

std::vector<std::chrono::milliseconds> xpFakeScheduler::pendingDelays() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& entry : pending_) delays.push_back(entry.first);
  return delays;
}

size_t xpFakeScheduler::fire() {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping empties pending_ in one step and lets the posting below run without lock_. A job
    // that calls postAfter again lands in pending_ and waits for the next fire(): with two jobs
    // held, this call returns 2 whatever they schedule later.
    due.swap(pending_);
  }
  for (auto& entry : due) sharedSerialQueues()[kTaskQueue].post(std::move(entry.second));
  return due.size();
}

void xpShortDelayScheduler::postAfter(std::chrono::milliseconds, std::function<void()> job) {
  // The requested delay is ignored; wait_ applies to every job.
  sharedSerialQueues()[kTaskQueue].postAfter(wait_, std::move(job));
}

xpCoreViews xpFakeViews::views() const {
  xpCoreViews views;
  views.settings = settings;
  views.host = host;
  views.speed = speed;
  views.registry = registry;
  views.batch = batch;
  // Each call builds a new runtime, but around the same clock, dispatcher and scheduler, so units
  // built from separate calls still share them.
  views.runtime = std::make_shared<xpTestRuntime>(clock, dispatcher, scheduler);
  return views;
}
