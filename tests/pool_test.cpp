// xpUploadThreadPool: FIFO posting by one worker, pause and resume, and the reset throttle.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/xpTime.h"
#include "support/TestDelegate.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadSliceBase.h"
#include "xpImpl/xpUploadThreadPool.h"

namespace {

// Records the order in which the worker posts slices.
struct PostLog {
  std::mutex lock;
  std::condition_variable posted;
  std::vector<int> order;

  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return posted.wait_for(guard, std::chrono::seconds(10),
                           [&]() { return order.size() >= count; });
  }
};

class RecordingSlice : public xpUploadSliceBase {
 public:
  RecordingSlice(PostLog& log, int tag) : log_(log), tag_(tag) {}
  int32_t postPacket(std::shared_ptr<xpMultiCurlWrapper> wrapper) override {
    EXPECT_TRUE(wrapper != nullptr);
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.order.push_back(tag_);
    log_.posted.notify_all();
    return 0;
  }

 private:
  PostLog& log_;
  const int tag_;
};

std::vector<std::shared_ptr<xpUploadSliceBase>> batch(PostLog& log, int first, int count) {
  std::vector<std::shared_ptr<xpUploadSliceBase>> out;
  for (int i = 0; i < count; ++i) out.push_back(std::make_shared<RecordingSlice>(log, first + i));
  return out;
}

std::vector<int> range(int first, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

TEST(UploadThreadPool, EmptyBatchStartsNoWorker) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  pool->enqueue({});
  EXPECT_EQ(pool->workerCount(), 0u);
  EXPECT_EQ(pool->queuedCount(), 0u);
}

TEST(UploadThreadPool, OneWorkerPostsInEnqueueOrder) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  PostLog log;
  pool->enqueue(batch(log, 0, 5));
  pool->enqueue(batch(log, 5, 5));
  pool->enqueue(batch(log, 10, 5));
  ASSERT_TRUE(log.waitFor(15));
  EXPECT_EQ(log.order, range(0, 15));
  EXPECT_EQ(pool->workerCount(), 1u);
}

TEST(UploadThreadPool, PausedSlicesWaitAndKeepTheirOrder) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  PostLog log;
  pool->enqueue(batch(log, 0, 1));  // gets the worker running
  ASSERT_TRUE(log.waitFor(1));

  pool->pauseDispatch();
  auto waiting = batch(log, 1, 4);
  waiting[1]->state = xpUploadSliceBase::kStateDropped;  // still handed to postPacket
  pool->enqueue(waiting);
  EXPECT_EQ(pool->queuedCount(), 4u);
  {
    std::lock_guard<std::mutex> guard(log.lock);
    EXPECT_EQ(log.order.size(), 1u);
  }
  pool->resumeDispatch();
  ASSERT_TRUE(log.waitFor(5));
  EXPECT_EQ(log.order, range(0, 5));
  EXPECT_EQ(pool->workerCount(), 1u);
}

// The throttle's single log line shows whether a reset ran.
struct ResetFixture : ::testing::Test {
  std::shared_ptr<TestDelegate> delegate = std::make_shared<TestDelegate>();
  int64_t nowMs = 1700000000000;

  void SetUp() override {
    xpRESTfulSDKPrv::sharedInstance()->init("", "t", "p", "1", "q", false, 1, delegate);
    xpSetTimeSourceForTesting([this]() { return nowMs; });
  }
  void TearDown() override { xpSetTimeSourceForTesting(nullptr); }

  size_t resetLines() {
    size_t count = 0;
    for (const auto& line : delegate->logs()) {
      if (line.sourceFile == "..\\xpImpl\\xpUploadThreadPool.cpp" && line.level == 1) ++count;
    }
    return count;
  }
};

TEST_F(ResetFixture, AtMostOneResetPerClockSecond) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  pool->resetConnection();  // no worker yet: nothing to reset, but it counts and logs
  EXPECT_EQ(resetLines(), 1u);
  nowMs += 999;
  pool->resetConnection();
  EXPECT_EQ(resetLines(), 1u);
  nowMs += 1;
  pool->resetConnection();
  EXPECT_EQ(resetLines(), 2u);
}

}  // namespace
