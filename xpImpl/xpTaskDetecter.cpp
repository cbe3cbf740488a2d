#include "xpImpl/xpTaskDetecter.h"

#include <chrono>
#include <utility>

#include "common/xpLog.h"
#include "common/xpMutexLock.h"
#include "xpImpl/xpBatchReporter.h"

static const char* const kLogUnit = "..\\xpImpl\\xpReportData.cpp";

namespace {

// Seconds without any task before the batch is flushed.
constexpr int64_t kIdleSecondsBeforeFlush = 11;
constexpr auto kPollInterval = std::chrono::seconds(2);

}  // namespace

xpTaskDetecter::xpTaskDetecter(xpReportViews views, Hooks hooks)
    : views_(std::move(views)), hooks_(std::move(hooks)) {
  thread_ = std::thread([this] { loop(); });
}

xpTaskDetecter::~xpTaskDetecter() {
  {
    xpMutexLock lock(lock_);
    stopping_ = true;
  }
  wakeUp_.notify_all();
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int64_t xpTaskDetecter::nowSeconds() const { return views_.runtime->clock()->nowSeconds(); }

void xpTaskDetecter::pause() {
  if (hooks_.pause) {
    hooks_.pause();
    return;
  }
  xpMutexLock lock(lock_);
  lock.waitFor(stopped_, kPollInterval, [this]() REQUIRES(lock_) { return stopping_; });
}

void xpTaskDetecter::setTaskStatus(bool hasTask) {
  XPLOG_INFO("batch debug hasTask=%d", hasTask ? 1 : 0);
  {
    xpMutexLock lock(lock_);
    hasTask_ = hasTask;
    idleSince_ = hasTask ? 0 : static_cast<uint32_t>(nowSeconds());
    if (hasTask) waiting_ = false;
  }
  if (hasTask) wakeUp_.notify_all();
}

void xpTaskDetecter::loop() {
  for (;;) {
    pause();
    const int64_t now = nowSeconds();
    xpMutexLock lock(lock_);
    if (stopping_) return;
    XPLOG_INFO("batch debug now=%ld hasTask=%d", static_cast<long>(now), hasTask_ ? 1 : 0);
    if (now - static_cast<int64_t>(idleSince_) >= kIdleSecondsBeforeFlush && !hasTask_) {
      XPLOG_INFO("batch debug end batch task ...");
      // Asleep from here on, so a task that appears during the flush still wakes the loop.
      waiting_ = true;
      // Flushed without this lock: the batch record asks the host for getISP, and the
      // registry calls setTaskStatus under its own lock.
      lock.unlock();
      views_.batch->batchReportData(views_);
      lock.lock();
    }
    lock.wait(wakeUp_, [this]() REQUIRES(lock_) { return !waiting_ || stopping_; });
    if (stopping_) return;
  }
}
