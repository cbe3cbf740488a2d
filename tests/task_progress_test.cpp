// What a task's progress reports make of the server's answers: a length the server already
// holds counts as uploaded, and a change of flow state measures the speed afresh. The events
// go to the task through its own entry points on a clock the test moves; the pool is held,
// so nothing reaches the network.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/xpTime.h"
#include "support/CoreFixture.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadThreadPool.h"

namespace {

using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;
constexpr int64_t kFileSize = 8 * kBlock;

class TaskProgressTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    xpSetTimeSourceForTesting([this] { return nowMs_.load(); });
    xpUploadThreadPool::sharedInstance()->pauseDispatch();
    newTask();
  }
  void TearDown() override {
    endTask();
    xpUploadThreadPool::sharedInstance()->resumeDispatch();
    xpSetTimeSourceForTesting(nullptr);
    CoreFixture::TearDown();
  }

  // A task made at the current time and held by the test alone: it is not in the registry.
  void newTask() {
    endTask();
    nowMs_ = kStartMs;
    taskID_ = "{\"fileID\": \"progress\", \"seq\": " + std::to_string(++made_) + "}";
    task_ = std::make_shared<xpUploadTask>(4242, dir_.writeFileOfSize("progress", kFileSize),
                                           "progress-key-51c0", fakeShaList(kFileSize), "",
                                           "127.0.0.1", 0, false, taskID_, 1, "", 0, 0, 0);
  }
  // The cancel job drops the task's queued slices, which then send nothing.
  void endTask() {
    if (!task_) return;
    task_->cancelUpload();
    EXPECT_TRUE(drainTaskQueue());
    task_.reset();
    xpUploadThreadPool::sharedInstance()->pauseDispatch();  // the cancel job resumed it
  }

  void grant(int64_t uploadedLength, int64_t offset, uint32_t flowState) {
    xpUploadTask::notifyTaskSliceEnqueue(task_, uploadedLength, "K", {{1, offset}}, 2, 0, "",
                                         flowState);
    ASSERT_TRUE(drainTaskQueue());
  }
  void nextSlice(int64_t offset, uint32_t flowState) {
    xpUploadTask::notifyTaskSliceEnqueue(task_, 1, offset, "", flowState);
    ASSERT_TRUE(drainTaskQueue());
  }
  // At time atMs, sent bytes of the slice at offset are on the way.
  void sent(int64_t atMs, int64_t offset, int64_t bytes) {
    nowMs_ = atMs;
    xpUploadTask::notifyTaskProgress(task_, offset, bytes, kBlock);
    ASSERT_TRUE(drainTaskQueue());
  }
  std::vector<Event> reports() {
    std::vector<Event> out;
    for (const Event& e : delegate_->events()) {
      if (e.kind == Event::Progress && e.taskID == taskID_) out.push_back(e);
    }
    return out;
  }

  static constexpr int64_t kStartMs = 1000000;
  std::atomic<int64_t> nowMs_{kStartMs};
  int made_ = 0;
  std::string taskID_;
  std::shared_ptr<xpUploadTask> task_;
};

TEST_F(TaskProgressTest, LengthTheServerHoldsCountsAsUploaded) {
  const int64_t held = 3 * kBlock;
  grant(held, held, 0);
  sent(1001200, held, 100000);  // first sample
  sent(1002200, held, 200000);  // 100000 bytes in a second
  const std::vector<Event> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uploadedSize, held + 200000);
  EXPECT_EQ(got[0].speed, 100000);  // the held length is no part of this run's speed
}

// Two samples 100000 B/s apart, then the server names the next offset with the flow state of
// the case, then two more samples 200000 B/s apart.
TEST_F(TaskProgressTest, FlowStateChangeMeasuresTheSpeedAfresh) {
  const struct {
    const char* name;
    uint32_t flowState;
    size_t reportsAtFirstSampleAfter;  // a fresh window of one sample reports nothing
    int64_t speedAtSecond;
  } cases[] = {
      // (300000 - 100000) / 2 s over the kept window, then (500000 - 100000) / 3 s.
      {"same flow state", 0, 2, 133333},
      // Only the samples after the change: (500000 - 300000) / 1 s.
      {"changed flow state", 1, 1, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newTask();
    grant(0, 0, 0);
    sent(1001200, 0, 100000);
    sent(1002200, 0, 200000);
    ASSERT_EQ(reports().size(), 1u);
    nextSlice(kBlock, c.flowState);
    sent(1003200, 0, 300000);
    EXPECT_EQ(reports().size(), c.reportsAtFirstSampleAfter);
    sent(1004200, 0, 500000);
    const std::vector<Event> got = reports();
    ASSERT_EQ(got.size(), c.reportsAtFirstSampleAfter + 1);
    EXPECT_EQ(got.back().speed, c.speedAtSecond);
    EXPECT_EQ(got.back().flowState, static_cast<int>(c.flowState));
  }
}

}  // namespace
