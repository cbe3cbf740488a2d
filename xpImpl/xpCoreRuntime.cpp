#include "xpImpl/xpCoreRuntime.h"

#include <utility>

#include "common/xpSerialQueue.h"
#include "xpImpl/xpReportSender.h"
#include "xpImpl/xpUploadThreadPool.h"

xpCoreRuntime::xpCoreRuntime(std::shared_ptr<const xpClock> clock) : clock_(std::move(clock)) {}

std::shared_ptr<const xpClock> xpCoreRuntime::clock() const { return clock_; }

void xpCoreRuntime::post(int queue, std::function<void()> job) {
  sharedSerialQueues().at(static_cast<size_t>(queue)).post(std::move(job));
}

void xpCoreRuntime::postAfter(int queue, std::chrono::milliseconds delay,
                              std::function<void()> job) {
  sharedSerialQueues().at(static_cast<size_t>(queue)).postAfter(delay, std::move(job));
}

xpUploadPool& xpCoreRuntime::uploadPool() { return *xpUploadThreadPool::sharedInstance(); }

xpSliceBufferPool::Lease xpCoreRuntime::leaseSliceBuffer() {
  return xpSliceBufferPool::shared().tryAcquire();
}

int32_t xpCoreRuntime::sendRequest(const std::string& taskID, xpSliceRequest&& request) {
  // Every wrapper posts on the one shared upload session; the pool's worker has built its
  // own (and with it the session) before it posts the first slice. Never destroyed: requests
  // are sent until the process ends.
  static xpMultiCurlWrapper* const wrapper = new xpMultiCurlWrapper();
  // The form moves into the request, and a data slice's 512 KiB stretch is lent to it in its
  // pooled buffer: the bytes are not copied again before libcurl reads them.
  return wrapper->postRequest(taskID, request.url, request.headers, request.query, request.settings,
                              std::move(request.form), std::move(request.onProgress),
                              std::move(request.onResponse), request.rateRule,
                              std::move(request.lent));
}

bool xpCoreRuntime::taskRecordsStopped() const { return xpReportSender::taskRecords().isStopped(); }

void xpCoreRuntime::sendTaskRecord(const std::string& reportHost, const std::string& text) {
  xpReportSender::taskRecords().send(reportHost, text);
}
