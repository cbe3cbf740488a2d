// A task, a slice and a hasher built from hand-made views, with no core: the settings, host
// link, speed record, registry, dispatcher and clock of xpFakeViews. Nothing in this program
// touches the core singleton (it never gets a delegate), so every callback the test delegate
// sees came through the fake host link, and every time the units read is the fake clock's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/xpErrorMessages.h"
#include "common/xpSerialQueue.h"
#include "support/BlockStateOracle.h"
#include "support/TempDir.h"
#include "support/TestDelegate.h"
#include "support/xpFakeViews.h"
#include "support/xpTaskRecordOf.h"
#include "xpImpl/xpFileHasher.h"
#include "xpImpl/xpUploadSliceControl.h"
#include "xpImpl/xpUploadSliceData.h"
#include "xpImpl/xpUploadSliceTest.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadTaskParam.h"

namespace {

using namespace std::chrono_literals;
using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;
constexpr auto kWait = 10s;

// Waits until the serial queue has run every job posted before the call.
bool drainQueue(int queue) {
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  sharedSerialQueues()[queue].post([state] {
    std::lock_guard<std::mutex> guard(state->lock);
    state->done = true;
    state->cv.notify_all();
  });
  std::unique_lock<std::mutex> guard(state->lock);
  return state->cv.wait_for(guard, kWait, [&] { return state->done; });
}

bool drainTaskQueue() { return drainQueue(kTaskQueue); }

std::vector<std::string> shaListFor(int64_t size) {
  return std::vector<std::string>(static_cast<size_t>((size + kBlock - 1) / kBlock),
                                  std::string(20, '\x5a'));
}

class TaskOnFakeViews : public ::testing::Test {
 protected:
  void SetUp() override { fake_.host->setDelegate(delegate_); }
  void TearDown() override {
    if (task_) {
      task_->cancelUpload();
      EXPECT_TRUE(drainTaskQueue());
      task_.reset();
    }
  }

  void makeTask(int64_t size) {
    xpUploadTaskParam param;
    param.uin = 5150;
    param.url = dir_.writeFileOfSize("upload.bin", size);
    param.checkKey = "fake-views-key";
    param.sha = shaListFor(size);
    param.serverIP = "127.0.0.1";
    param.taskID = "fake-views-task";
    param.sequence = 1;
    task_ = std::make_shared<xpUploadTask>(param, fake_.views());
  }
  // The grant of one channel at offset, as a control answer reports it.
  void grant(int64_t offset) {
    xpUploadTask::notifyTaskSliceEnqueue(*fake_.views().runtime, task_, 0, "K", {{1, offset}}, 2, 0,
                                         "", 0);
    ASSERT_TRUE(drainTaskQueue());
  }

  TempDir dir_;
  xpFakeViews fake_;
  std::shared_ptr<TestDelegate> delegate_ = std::make_shared<TestDelegate>();
  std::shared_ptr<xpUploadTask> task_;
};

TEST_F(TaskOnFakeViews, OpensItsFileThroughTheHostLinkAndStartsOnTheDispatcher) {
  const struct {
    const char* name;
    bool speedTestDue;
    size_t firstBatch;  // the speed test goes first when it is due, then the control packet
  } cases[] = {{"speed test due", true, 2}, {"speed test not due", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = xpFakeViews();
    fake_.host->setDelegate(delegate_);
    fake_.speed->due = c.speedTestDue;
    const int filesBefore = delegate_->filesCreated();
    makeTask(3 * kBlock);
    EXPECT_EQ(delegate_->filesCreated(), filesBefore + 1);
    EXPECT_EQ(task_->getFileSize(), 3 * kBlock);

    task_->startUpload();
    ASSERT_TRUE(drainTaskQueue());
    EXPECT_EQ(fake_.speed->dueChecks.load(), 1);
    const auto batch = fake_.dispatcher->enqueued();
    ASSERT_EQ(batch.size(), c.firstBatch);
    EXPECT_NE(dynamic_cast<xpUploadSliceControl*>(batch.back().get()), nullptr);
    // The control packet is built on the task's settings view.
    EXPECT_EQ(batch.back()->getURL(), "https://127.0.0.1:9/ftnup_v1/lumora");
    TearDown();
    EXPECT_EQ(delegate_->filesDestroyed(), delegate_->filesCreated());
  }
}

TEST_F(TaskOnFakeViews, ProgressRunsOnTheFakeClockAndTheMeasuredSpeed) {
  makeTask(4 * kBlock);
  task_->startUpload();
  grant(0);
  // Each event's job runs before the clock moves again.
  fake_.clock->advanceMs(1200);
  xpUploadTask::notifyTaskProgress(*fake_.views().runtime, task_, 0, 100000, kBlock);
  ASSERT_TRUE(drainTaskQueue());
  fake_.clock->advanceMs(1000);
  xpUploadTask::notifyTaskProgress(*fake_.views().runtime, task_, 0, 200000, kBlock);
  ASSERT_TRUE(drainTaskQueue());
  std::vector<Event> reports;
  for (const Event& e : delegate_->events()) {
    if (e.kind == Event::Progress) reports.push_back(e);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].uploadedSize, 200000);
  EXPECT_EQ(reports[0].speed, 100000);  // 100000 bytes in one second of the fake clock
}

TEST_F(TaskOnFakeViews, EndingTellsTheHostLeavesTheRegistryAndReadsTheLanguageThen) {
  makeTask(2 * kBlock);
  task_->startUpload();
  ASSERT_TRUE(drainTaskQueue());
  // Set after construction: the message is read in the language of the moment it is made.
  fake_.settings->change([](xpSettings& s) { s.engLang = true; });
  grant(5 * kBlock);  // an offset outside the file ends the task with 10008
  const auto finals = delegate_->finals("fake-views-task");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].code, 10008);
  EXPECT_EQ(finals[0].message, getErrorMessage(10008, true));
  EXPECT_EQ(fake_.registry->deleted(), std::vector<std::string>{"fake-views-task"});
  // Its slices were stopped on the dispatcher, and its requests aborted there.
  EXPECT_EQ(fake_.dispatcher->cancelled(), std::vector<std::string>{"fake-views-task"});
  EXPECT_GE(fake_.dispatcher->pauses(), 1);
}

TEST_F(TaskOnFakeViews, EveryChannelWaitingAsksAgainOnlyOnceTheDelayHasPassed) {
  makeTask(2 * kBlock);
  task_->startUpload();
  grant(0);
  xpUploadTask::notifyTaskChannelWaiting(*fake_.views().runtime, task_, 0);
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(fake_.scheduler->pendingDelays(),
            std::vector<std::chrono::milliseconds>{xpUploadTask::kWaitingReaskDelay});
  const size_t before = fake_.dispatcher->enqueued().size();
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(fake_.dispatcher->enqueued().size(), before);  // nothing until the delay passed

  EXPECT_EQ(fake_.scheduler->fire(), 1u);
  ASSERT_TRUE(drainTaskQueue());
  const auto sent = fake_.dispatcher->enqueued();
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_NE(dynamic_cast<xpUploadSliceControl*>(sent.back().get()), nullptr);
  EXPECT_EQ(sent.back()->retryCount, 1u);  // the ask uses one of the control packet's retries
}

// News while every channel waits (a grant that names another channel) puts the asking off by
// a full delay from the news: the delay that was running finds the news and starts again.
TEST_F(TaskOnFakeViews, NewsWhileEveryChannelWaitsPutsOffTheAskingAgain) {
  makeTask(3 * kBlock);
  task_->startUpload();
  grant(0);
  xpUploadTask::notifyTaskChannelWaiting(*fake_.views().runtime, task_, 0);
  ASSERT_TRUE(drainTaskQueue());
  ASSERT_EQ(fake_.scheduler->pendingDelays().size(), 1u);
  xpUploadTask::notifyTaskSliceEnqueue(*fake_.views().runtime, task_, 0, "K", {{2, kBlock}}, 2, 0,
                                       "", 0);
  ASSERT_TRUE(drainTaskQueue());
  xpUploadTask::notifyTaskChannelWaiting(*fake_.views().runtime, task_, kBlock);
  ASSERT_TRUE(drainTaskQueue());
  const size_t before = fake_.dispatcher->enqueued().size();

  EXPECT_EQ(fake_.scheduler->fire(), 1u);  // the first delay ends after the news
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(fake_.dispatcher->enqueued().size(), before) << "asked again too early";
  EXPECT_EQ(fake_.scheduler->pendingDelays(),
            std::vector<std::chrono::milliseconds>{xpUploadTask::kWaitingReaskDelay});

  EXPECT_EQ(fake_.scheduler->fire(), 1u);  // a full delay without news
  ASSERT_TRUE(drainTaskQueue());
  const auto sent = fake_.dispatcher->enqueued();
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_NE(dynamic_cast<xpUploadSliceControl*>(sent.back().get()), nullptr);
}

TEST(SliceOnFakeViews, ReadsItsSettingsWhenItBuildsAndWhenItsAnswerArrives) {
  xpFakeViews fake;
  fake.settings->change([](xpSettings& s) {
    s.appID = 31;
    s.qua = "FAKE/QUA";
    s.upload.proxy.host = "proxy.invalid";
    s.upload.proxy.port = 3128;
  });
  xpDataSliceParam param;
  param.task = taskRecordOf(9);
  param.size = 10;
  param.channelID = 1;
  xpUploadSliceData slice(param, fake.views());
  EXPECT_EQ(slice.getURL(), "https://127.0.0.1:9/ftnup_v1/lumora");
  fake.settings->change([](xpSettings& s) { s.testUploadEnv = true; });  // after construction
  EXPECT_EQ(slice.getURL(), "https://127.0.0.1:9/ftnup_test/lumora");
  const FormFields query = slice.buildQuery();
  bool sawAppID = false, sawQua = false;
  for (const auto& field : query) {
    if (field.first == "appid") sawAppID = field.second == "31";
    if (field.first == "qua") sawQua = field.second == "FAKE/QUA";
  }
  EXPECT_TRUE(sawAppID);
  EXPECT_TRUE(sawQua);

  // A failed answer's message takes the language the settings hold when it arrives.
  class LastFinish : public xpSliceNotifier {
   public:
    std::string message;
    void notifyTaskFinish(int64_t, int32_t, const std::string& text, const std::string&,
                          const std::string&) override {
      message = text;
    }
    void notifyTaskProgress(int64_t, int64_t, int64_t) override {}
    void notifyTaskProgress(int64_t) override {}
    void notifyTaskSliceEnqueue(int64_t, const std::string&, const xpChannelList&, uint32_t,
                                uint32_t, const std::string&, uint32_t) override {}
    void notifyTaskSliceEnqueue(int64_t, int64_t, const std::string&, uint32_t) override {}
    void notifyTaskChannelWaiting(int64_t) override {}
  } notifier;
  const xpSliceContext context{1, "127.0.0.1:9", fake.settings};
  ASSERT_NE(getErrorMessage(100007, false), getErrorMessage(100007, true));
  xpUploadSliceData::handleResponse(param, context, notifier, 100007, "", "");
  EXPECT_EQ(notifier.message, getErrorMessage(100007, false));
  fake.settings->change([](xpSettings& s) { s.engLang = true; });
  xpUploadSliceData::handleResponse(param, context, notifier, 100007, "", "");
  EXPECT_EQ(notifier.message, getErrorMessage(100007, true));
}

TEST(SliceOnFakeViews, TheSpeedTestTimesTheLinkOnTheFakeClock) {
  xpFakeViews fake;
  fake.speed->testSpeed = -1;
  xpUploadSliceTest slice(xpTestSliceParam{taskRecordOf(7)}, fake.views());
  xpSliceRequest request;
  slice.prepare(request);
  fake.clock->advanceMs(250);
  request.onProgress(kBlock + 300, kBlock + 300);  // the whole body went out
  request.onResponse(0, "", "{}");
  EXPECT_EQ(fake.speed->getTestSpeed(), xpUploadSliceTest::speedFromElapsed(250));
}

TEST(HasherOnFakeViews, FetchesTheDelegateForEveryRun) {
  TempDir dir;
  const std::string content = TempDir::patternBytes(0, static_cast<size_t>(kBlock + 77));
  const std::string path = dir.writeFile("hash.bin", content);
  xpFakeViews fake;
  auto first = std::make_shared<TestDelegate>();
  fake.host->setDelegate(first);
  xpFileHasher hasher(fake.host, fake.views().runtime);
  EXPECT_EQ(hasher.calcSHA(path), blockStateOracle(content));
  EXPECT_EQ(first->filesCreated(), 1);

  // A new delegate behind the same link serves the next run, in the background too.
  auto second = std::make_shared<TestDelegate>();
  fake.host->setDelegate(second);
  hasher.startCalcSHA(path);
  const auto finish = second->waitForShaFinish(path, kWait);
  ASSERT_TRUE(finish.has_value());
  EXPECT_EQ(finish->errorCode, 0);
  EXPECT_EQ(finish->shaList, blockStateOracle(content));
  EXPECT_EQ(first->filesCreated(), 1);
  EXPECT_EQ(second->filesCreated(), second->filesDestroyed());
  ASSERT_TRUE(drainQueue(kHashQueue));  // the job has returned before the hasher goes

  // Without a delegate there is nobody to read from: an empty list.
  fake.host->setDelegate(nullptr);
  EXPECT_TRUE(hasher.calcSHA(path).empty());
}

}  // namespace
