// xpUploadThreadPool: FIFO posting by one worker, pause and resume, and the reset throttle.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/PollUntil.h"
#include "support/xpFakeViews.h"
#include "support/TestDelegate.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpSliceBufferPool.h"
#include "xpImpl/xpUploadSliceBase.h"
#include "xpImpl/xpUploadThreadPool.h"

namespace {

// Records the order in which the worker posts slices.
struct PostLog {
  std::mutex lock;
  std::condition_variable posted;
  std::vector<int> order;

  bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock);
    return posted.wait_for(guard, limit, [&]() { return order.size() >= count; });
  }
};

class RecordingSlice : public xpUploadSliceBase {
 public:
  RecordingSlice(PostLog& log, int tag)
      : xpUploadSliceBase(xpFakeViews().views()), log_(log), tag_(tag) {}
  int32_t postPacket() override {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.order.push_back(tag_);
    log_.posted.notify_all();
    return 0;
  }

 private:
  PostLog& log_;
  const int tag_;
};

// Stands in for a data slice: it reads into a pooled buffer when posted.
class BufferSlice : public RecordingSlice {
 public:
  using RecordingSlice::RecordingSlice;
  bool needsSliceBuffer() override { return true; }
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

// The pool is a process singleton whose worker, once started, runs for good: only a fresh
// process shows whether an empty batch starts one.
TEST(UploadThreadPool, EmptyBatchStartsNoWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the test in a new process
  EXPECT_EXIT(
      {
        xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
        pool->enqueue({});
        std::_Exit(pool->workerCount() == 0 && pool->queuedCount() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
  const uint64_t before = pool->workerSleeps();
  pool->enqueue(batch(log, 0, 1));  // gets the worker running
  ASSERT_TRUE(log.waitFor(1));
  ASSERT_TRUE(pollUntil([&] { return pool->workerSleeps() > before; }, std::chrono::seconds(10)));

  pool->pauseDispatch();
  const uint64_t paused = pool->workerSleeps();
  auto waiting = batch(log, 1, 4);
  waiting[1]->state = xpUploadSliceBase::kStateDropped;  // still handed to postPacket
  pool->enqueue(waiting);
  // The worker has looked at the paused queue and sleeps again: only the resume can wake it.
  ASSERT_TRUE(pollUntil([&] { return pool->workerSleeps() > paused; }, std::chrono::seconds(10)));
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

// Every finished task pauses and resumes dispatch. With nothing queued that gives the worker
// nothing to do, so it must stay asleep; the next slice still wakes it.
TEST(UploadThreadPool, PauseAndResumeWithNothingQueuedLeaveTheWorkerAsleep) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  PostLog log;
  const uint64_t before = pool->workerSleeps();
  pool->enqueue(batch(log, 0, 1));
  ASSERT_TRUE(log.waitFor(1));
  ASSERT_TRUE(pollUntil([&] { return pool->workerSleeps() > before; }, std::chrono::seconds(10)));
  const uint64_t asleep = pool->workerSleeps();

  for (int i = 0; i < 20; ++i) {
    pool->pauseDispatch();
    pool->resumeDispatch();
  }
  // A needless wake-up shows within a few milliseconds as one more sleep.
  EXPECT_FALSE(pollUntil([&] { return pool->workerSleeps() != asleep; },
                         std::chrono::milliseconds(200)));

  pool->enqueue(batch(log, 1, 1));
  ASSERT_TRUE(log.waitFor(2));
  ASSERT_TRUE(pollUntil([&] { return pool->workerSleeps() > asleep; }, std::chrono::seconds(10)));
  EXPECT_EQ(log.order, range(0, 2));
}

// A slice whose postPacket stays inside until the test lets it go.
class HeldSlice : public xpUploadSliceBase {
 public:
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::vector<std::string> order;

    void record(const std::string& what) {
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(what);
      changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
      std::unique_lock<std::mutex> guard(lock);
      return changed.wait_for(guard, limit, condition);
    }
  };
  explicit HeldSlice(std::shared_ptr<Gate> gate)
      : xpUploadSliceBase(xpFakeViews().views()), gate_(std::move(gate)) {}
  int32_t postPacket() override {
    {
      std::unique_lock<std::mutex> guard(gate_->lock);
      gate_->entered = true;
      gate_->changed.notify_all();
      gate_->changed.wait_for(guard, std::chrono::seconds(10), [&] { return gate_->released; });
    }
    gate_->record("post returned");
    return 0;
  }

 private:
  std::shared_ptr<HeldSlice::Gate> gate_;
};

// A task pauses dispatch and then aborts its requests: a slice the worker is posting at that
// moment must be posted first, or its request would escape the abort.
TEST(UploadThreadPool, PauseWaitsForThePostInProgress) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  auto gate = std::make_shared<HeldSlice::Gate>();
  pool->enqueue({std::make_shared<HeldSlice>(gate)});
  ASSERT_TRUE(gate->waitFor([&] { return gate->entered; }, std::chrono::seconds(10)));
  std::thread pauser([&] {
    pool->pauseDispatch();
    gate->record("pause returned");
  });
  // Time for a pause that does not wait to come back while the post is still inside.
  gate->waitFor([&] { return !gate->order.empty(); }, std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> guard(gate->lock);
    gate->released = true;
    gate->changed.notify_all();
  }
  pauser.join();
  pool->resumeDispatch();
  std::lock_guard<std::mutex> guard(gate->lock);
  EXPECT_EQ(gate->order, (std::vector<std::string>{"post returned", "pause returned"}));
}

TEST(UploadThreadPool, SliceNeedingABufferWaitsUntilOneComesBack) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  xpSliceBufferPool& buffers = xpSliceBufferPool::shared();
  std::vector<xpSliceBufferPool::Lease> held;
  while (xpSliceBufferPool::Lease lease = buffers.tryAcquire()) held.push_back(std::move(lease));
  ASSERT_EQ(held.size(), xpSliceBufferPool::kMaxBuffers);

  PostLog log;
  pool->enqueue({std::make_shared<BufferSlice>(log, 0), std::make_shared<RecordingSlice>(log, 1)});
  // The first waits for a buffer, and the one behind it keeps its place.
  EXPECT_FALSE(log.waitFor(1, std::chrono::milliseconds(300)));
  EXPECT_EQ(pool->queuedCount(), 2u);
  held.pop_back();  // a request ends and gives its buffer back
  ASSERT_TRUE(log.waitFor(2));
  EXPECT_EQ(log.order, range(0, 2));
}

// The throttle's single log line shows whether a reset ran.
struct ResetFixture : ::testing::Test {
  std::shared_ptr<TestDelegate> delegate = std::make_shared<TestDelegate>();
  xpFakeClock clock;

  void SetUp() override {
    // The pool keeps its last reset time for the process: each run starts well past it, on
    // a whole second.
    static int64_t start = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() * 1000;
    start += 3600000;
    clock.setMs(start);
    xpRESTfulSDKPrv::sharedInstance()->init("", "t", "p", "1", "q", false, 1, delegate);
  }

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
  pool->resetConnection(clock);  // no worker yet: nothing to reset, but it counts and logs
  EXPECT_EQ(resetLines(), 1u);
  clock.advanceMs(999);
  pool->resetConnection(clock);
  EXPECT_EQ(resetLines(), 1u);
  clock.advanceMs(1);
  pool->resetConnection(clock);
  EXPECT_EQ(resetLines(), 2u);
}

}  // namespace
