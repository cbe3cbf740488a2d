/*
 * Replaces threads, timers and transport with lists that the test drains by hand. Work enters
 * through post, postAfter, the slice pool and sendRequest, and moves on when the test calls
 * runJobs, fireDelayed, postSlices or answer. Firing a delayed job only queues it, so runJobs must
 * follow before it runs. Running a job, posting a slice or answering a request may add new work to
 * these same lists.
 */
#include "support/xpManualRuntime.h"

#include <stdexcept>
#include <utility>

#include "xpImpl/xpUploadSliceBase.h"

xpManualRuntime::xpManualRuntime() = default;

std::shared_ptr<const xpClock> xpManualRuntime::clock() const { return clock_; }

void xpManualRuntime::post(int queue, std::function<void()> job) {
  std::lock_guard<std::mutex> guard(lock_);
  jobs_.push_back(Job{queue, std::move(job)});
  postedQueues_.push_back(queue);
}

void xpManualRuntime::postAfter(int queue, std::chrono::milliseconds delay,
                                std::function<void()> job) {
  std::lock_guard<std::mutex> guard(lock_);
  delayed_.push_back(Delayed{queue, delay, std::move(job)});
}

xpUploadPool& xpManualRuntime::uploadPool() { return *slices_; }

xpSliceBufferPool::Lease xpManualRuntime::leaseSliceBuffer() {
  std::shared_ptr<size_t> out = leasesOut_;
  std::shared_ptr<std::mutex> lock = leaseLock_;
  {
    std::lock_guard<std::mutex> guard(*lock);
    ++*out;
  }
  // The deleter keeps the count alive: a request may give its buffer back after the runtime.
  return xpSliceBufferPool::Lease(new uint8_t[xpSliceBufferPool::kBufferBytes],
                                  [out, lock](uint8_t* buffer) {
                                    delete[] buffer;
                                    std::lock_guard<std::mutex> guard(*lock);
                                    --*out;
                                  });
}

int32_t xpManualRuntime::sendRequest(const std::string& taskID, xpSliceRequest&& request) {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(SentRequest{taskID, std::move(request), false});
  return 0;
}

bool xpManualRuntime::taskRecordsStopped() const { return false; }

void xpManualRuntime::sendTaskRecord(const std::string& reportHost, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.emplace_back(reportHost, text);
}

// Takes one job at a time and looks at the list again after each. With two jobs queued, the first
// of which posts a third, it returns 3. A job that always posts itself again would keep it from
// returning.
size_t xpManualRuntime::runJobs() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (jobs_.empty()) return ran;
      // The job leaves the list before it runs, because it may call post, which takes lock_ and
      // appends to jobs_; the mutex is not recursive.
      job = std::move(jobs_.front().job);
      jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

std::vector<int> xpManualRuntime::postedQueues() const {
  std::lock_guard<std::mutex> guard(lock_);
  return postedQueues_;
}

std::vector<std::chrono::milliseconds> xpManualRuntime::pendingDelays() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& entry : delayed_) delays.push_back(entry.delay);
  return delays;
}

// The lengths of the delays play no part: a 500 ms job posted before a 100 ms one also runs before
// it.
size_t xpManualRuntime::fireDelayed() {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t fired = delayed_.size();
  for (auto& entry : delayed_) jobs_.push_back(Job{entry.queue, std::move(entry.job)});
  delayed_.clear();
  return fired;
}

size_t xpManualRuntime::postSlices() {
  size_t posted = 0;
  for (;;) {
    // The list is fetched again each round, so a slice handed over during postPacket is posted in
    // this same call. slicesPosted_ persists between calls: with three slices handed over and two
    // already posted, the next call starts at index 2.
    const auto handed = slices_->enqueued();
    std::shared_ptr<xpUploadSliceBase> slice;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (slicesPosted_ >= handed.size()) return posted;
      slice = handed[slicesPosted_++];
    }
    slice->postPacket();
    ++posted;
  }
}

size_t xpManualRuntime::requestCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_.size();
}

// The index is the order of sending, since entries are never removed. Read the handlers and lent
// fields before calling answer, which moves the handlers out and clears the lent list.
const xpSliceRequest& xpManualRuntime::request(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_.at(index).request;
}

std::string xpManualRuntime::requestTaskID(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_.at(index).taskID;
}

void xpManualRuntime::answer(size_t index, int32_t code, const std::string& body) {
  xpMultiCurlWrapper::ProgressHandler onProgress;
  xpMultiCurlWrapper::ResponseHandler onResponse;
  int64_t total = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SentRequest& sent = requests_.at(index);
    if (sent.answered) throw std::logic_error("request answered twice");
    sent.answered = true;
    onProgress = std::move(sent.request.onProgress);
    onResponse = std::move(sent.request.onResponse);
    // The body as libcurl would count it: the form's fields and the lent bytes, which a
    // packet's handlers set apart from the file bytes by the total alone.
    for (const auto& field : sent.request.form) total += static_cast<int64_t>(field.second.size());
    // Only the second half of each pair counts: form values of 10 and 20 bytes with a lent block
    // of 1000 give 1030.
    for (const auto& field : sent.request.lent) total += static_cast<int64_t>(field.second.size);
    // The request ends here: its lent buffer goes back, as when libcurl is done with it.
    sent.request.lent.clear();
  }
  if (code == 0 && onProgress) onProgress(total, total);
  if (onResponse) onResponse(code, std::string(), body);
}

size_t xpManualRuntime::leasesOut() const {
  std::lock_guard<std::mutex> guard(*leaseLock_);
  return *leasesOut_;
}

std::vector<std::pair<std::string, std::string>> xpManualRuntime::taskRecords() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}
