// What a task makes of the events its slices report: a length the server already holds
// counts as uploaded but not as this run's bytes, a flow-state change measures the speed
// afresh, the server's speed limit caps the speed, an acknowledged stretch counts, and a
// failure of a stretch already stored ends the task at once, and a channel granted again
// while it runs gets no second slice. The events go to the task through its own entry
// points on a clock the test moves (handed to the task with its views); the pool is held
// while they run, so the slices they make are not sent.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/xpJson.h"
#include "support/CoreFixture.h"
#include "support/xpFakeViews.h"
#include "support/xpTestRuntime.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadTaskParam.h"
#include "xpImpl/xpUploadThreadPool.h"

namespace {

using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;
constexpr int64_t kFileSize = 8 * kBlock;

class TaskEventsTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    xpUploadThreadPool::sharedInstance()->pauseDispatch();
    newTask();
  }
  void TearDown() override {
    endTask();
    xpUploadThreadPool::sharedInstance()->resumeDispatch();
    CoreFixture::TearDown();
  }

  // A task made at the current time and held by the test alone: it is not in the registry.
  void newTask() {
    endTask();
    clock_->setMs(kStartMs);
    taskID_ = "{\"fileID\": \"progress\", \"seq\": " + std::to_string(++made_) + "}";
    xpUploadTaskParam param;
    param.uin = 4242;
    param.url = dir_.writeFileOfSize("progress", kFileSize);
    param.checkKey = "progress-key-51c0";
    param.sha = fakeShaList(kFileSize);
    param.serverIP = "127.0.0.1";
    param.taskID = taskID_;
    param.sequence = 1;
    xpCoreViews views = xpRESTfulSDKPrv::sharedInstance()->views();
    views.runtime = std::make_shared<xpTestRuntime>(clock_, nullptr, nullptr);
    runtime_ = views.runtime;
    task_ = std::make_shared<xpUploadTask>(param, views);
  }
  // The cancel job drops the task's queued slices, which then send nothing.
  void endTask() {
    if (!task_) return;
    task_->cancelUpload();
    EXPECT_TRUE(drainTaskQueue());
    task_.reset();
    xpUploadThreadPool::sharedInstance()->pauseDispatch();  // the cancel job resumed it
  }

  void grant(int64_t uploadedLength, int64_t offset, uint32_t flowState,
             uint32_t speedLimit = 0) {
    xpUploadTask::notifyTaskSliceEnqueue(*runtime_, task_, uploadedLength, "K", {{1, offset}}, 2,
                                         speedLimit, "", flowState);
    ASSERT_TRUE(drainTaskQueue());
  }
  void nextSlice(int64_t offset, uint32_t flowState) {
    xpUploadTask::notifyTaskSliceEnqueue(*runtime_, task_, 1, offset, "", flowState);
    ASSERT_TRUE(drainTaskQueue());
  }
  // At time atMs, sent bytes of the slice at offset are on the way.
  void sent(int64_t atMs, int64_t offset, int64_t bytes) {
    clock_->setMs(atMs);
    xpUploadTask::notifyTaskProgress(*runtime_, task_, offset, bytes, kBlock);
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
  const std::shared_ptr<xpFakeClock> clock_ = std::make_shared<xpFakeClock>(kStartMs);
  std::shared_ptr<xpRuntime> runtime_;  // the task's, made with it
  int made_ = 0;
  std::string taskID_;
  std::shared_ptr<xpUploadTask> task_;
};

TEST_F(TaskEventsTest, LengthTheServerHoldsCountsAsUploaded) {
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
TEST_F(TaskEventsTest, FlowStateChangeMeasuresTheSpeedAfresh) {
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

TEST_F(TaskEventsTest, ServerSpeedLimitCapsTheReportedSpeed) {
  grant(0, 0, 0, 50000);
  sent(1001200, 0, 100000);
  sent(1002200, 0, 200000);  // 100000 B/s, above 1.5 x the server's 50000
  const std::vector<Event> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(got[0].speed, 48000);
  EXPECT_LE(got[0].speed, 51500);
}

// A stretch that went out in one go never reported transfer progress; its acknowledgement
// still counts it.
TEST_F(TaskEventsTest, AcknowledgedStretchCountsWithoutTransferProgress) {
  grant(0, 0, 0);
  xpUploadTask::notifyTaskProgress(*runtime_, task_, 0);
  ASSERT_TRUE(drainTaskQueue());
  nextSlice(kBlock, 0);
  sent(1001200, kBlock, 100000);
  sent(1002200, kBlock, 200000);
  const std::vector<Event> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uploadedSize, kBlock + 200000);
}

// The task's statistics record counts the bytes of this run, not those the server held.
TEST_F(TaskEventsTest, RecordCountsOnlyThisRunsBytes) {
  const int64_t held = 3 * kBlock;
  grant(held, held, 0);
  sent(1001200, held, 100000);
  xpUploadTask::notifyTaskProgress(*runtime_, task_, held);  // acknowledged: the whole last block
  xpUploadTask::notifyTaskFinish(*runtime_, task_, held, 0, "", "", "");
  ASSERT_TRUE(delegate_->waitForFinal(taskID_, kWait));
  std::string record;
  for (const auto& line : delegate_->logs()) {
    if (line.format == "json_str = %s" && line.text.find("\"t_action\": 2") != std::string::npos) {
      record = line.text.substr(line.text.find('{'));
    }
  }
  const xpJson task = xpJson::parseLenient(record)["data"][0];
  EXPECT_EQ(task["t_total_size"].int64Value(), kBlock);
  EXPECT_EQ(task["t_extend2"].stringValue(), std::to_string(held));
}

// The server has stored the stretch at 0; a failure reported for it afterwards cannot be
// cured by sending it again.
TEST_F(TaskEventsTest, FailureOfAStoredStretchEndsTheTaskAtOnce) {
  grant(0, 0, 0);
  xpUploadTask::notifyTaskProgress(*runtime_, task_, 0);
  xpUploadTask::notifyTaskFinish(*runtime_, task_, 0, 200500, "late", "", "");
  ASSERT_TRUE(drainTaskQueue());
  const auto final = delegate_->waitForFinal(taskID_, std::chrono::milliseconds(0));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->code, 200500);
}

// An add-channel answer may list a channel that is already sending; that channel goes on
// from its own answer, so only the new one gets a slice.
TEST_F(TaskEventsTest, ChannelGrantedAgainWhileItRunsGetsNoSecondSlice) {
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  grant(0, 0, 0);
  const size_t queued = pool->queuedCount();
  xpUploadTask::notifyTaskSliceEnqueue(*runtime_, task_, 0, "K", {{1, 0}, {2, kBlock}}, 2, 0, "",
                                       0);
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(pool->queuedCount() - queued, 1u);
}

}  // namespace
