// The host's upload rate limit end to end against the reference server: an upload never runs
// faster than the limit, a change reaches a running upload, three files share one limit, and
// a packet slowed by a low limit does not run into the packets' time limit while a server
// that stops answering still does.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/UploadFixture.h"
#include "support/xpTaskRecordOf.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadSliceTest.h"
#include "xpRESTfulSDK.h"

namespace {

using Clock = std::chrono::steady_clock;
using Event = TestDelegate::TaskEvent;
using namespace std::chrono_literals;
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kBlock = 512 * kKiB;  // also the largest burst

xpRESTfulSDK* sdk() { return xpRESTfulSDK::sharedInstance(); }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class RateLimitTest : public UploadFixture {
 protected:
  xpReferenceServer::Options serverOptions() override {
    xpReferenceServer::Options options = UploadFixture::serverOptions();
    options.faults.stallLimit = 4s;
    return options;
  }

  void TearDown() override {
    sdk()->setUploadRateLimit(0);
    xpRESTfulSDKPrv::sharedInstance()->setUploadTimeLimit(90);
    UploadFixture::TearDown();
  }

  void expectStored(const std::string& path) {
    EXPECT_EQ(server_->storedFileSha1(blockStates(path).back()), fileSha1Hex(path));
  }

  // The bytes of taskID the host has been told of so far.
  int64_t reportedBytes(const std::string& taskID) {
    int64_t most = 0;
    for (const Event& e : delegate_->events()) {
      if (e.kind == Event::Progress && e.taskID == taskID) most = std::max(most, e.uploadedSize);
    }
    return most;
  }
};

// The lower bounds hold on any machine, however loaded: the bytes cannot leave sooner. The
// host's progress follows the limited rate: half the file is reported no sooner either.
TEST_F(RateLimitTest, AnUploadIsNeverFasterThanTheLimit) {
  const int64_t size = 6 * kMiB;
  const int64_t rate = kMiB;
  sdk()->setUploadRateLimit(rate);
  const std::string path = writeRandomFile("six", size, 61);
  const Clock::time_point start = Clock::now();
  const std::string taskID = startUpload(path);
  ASSERT_TRUE(delegate_->waitUntil([&] { return reportedBytes(taskID) >= size / 2; }, 60s));
  const double halfway = secondsSince(start);
  const Event event = waitFinal(taskID);
  const double seconds = secondsSince(start);
  EXPECT_EQ(event.code, 0) << event.message;
  expectStored(path);
  EXPECT_GE(halfway, static_cast<double>(size / 2 - kBlock) / rate);
  EXPECT_GE(seconds, static_cast<double>(size - kBlock) / rate);
}

// A file under 512 KiB travels inside the control packet; one of 60 KiB in a field small
// enough to be handed to libcurl as a copy. Under a limit it is counted like a data packet's
// bytes. The bound allows the limiter's largest start (a second's worth and two turns saved).
TEST_F(RateLimitTest, AFileInsideTheControlPacketKeepsToTheLimit) {
  const int64_t size = 60 * kKiB;
  const int64_t rate = 12 * kKiB;
  sdk()->setUploadRateLimit(rate);
  const std::string path = writeRandomFile("small", size, 62);
  const Clock::time_point start = Clock::now();
  const Event event = waitFinal(startUpload(path));
  const double seconds = secondsSince(start);
  EXPECT_EQ(event.code, 0) << event.message;
  expectStored(path);
  EXPECT_EQ(server_->requestCount(xpReferenceServer::Command::Data), 0u);
  EXPECT_GE(seconds, static_cast<double>(size - rate - 32 * kKiB) / rate);
}

// A user drags the slider while a file uploads: the new rate reaches the running upload. At
// the old rate the file would take 32 s; it ends in well under half of that.
TEST_F(RateLimitTest, ChangingTheLimitReachesARunningUpload) {
  struct Row {
    const char* name;
    uint64_t newRate;
  };
  const Row rows[] = {{"raised", 256 * kMiB}, {"lifted", 0}};
  uint32_t seed = 70;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int64_t size = 8 * kMiB;
    sdk()->setUploadRateLimit(256 * kKiB);
    const std::string path = writeRandomFile(row.name, size, seed++);
    const Clock::time_point start = Clock::now();
    const std::string taskID = startUpload(path);
    ASSERT_TRUE(delegate_->waitUntil([&] { return reportedBytes(taskID) >= 256 * kKiB; }, 30s));
    EXPECT_LT(reportedBytes(taskID), 4 * kMiB) << "the first limit did not hold";
    sdk()->setUploadRateLimit(row.newRate);
    const Event event = waitFinal(taskID);
    EXPECT_EQ(event.code, 0) << event.message;
    expectStored(path);
    EXPECT_LT(secondsSince(start), 16.0);
  }
}

// One channel per file, so that three files fill the three connections together instead of
// the first two files' channels taking them all.
class OneChannelEachTest : public RateLimitTest {
 protected:
  xpReferenceServer::Options serverOptions() override {
    xpReferenceServer::Options options = RateLimitTest::serverOptions();
    options.maxChannels = 1;
    return options;
  }
};

// One limit for the process: three files in flight together take as long as their sum at
// the limit, not as long as one of them.
TEST_F(OneChannelEachTest, ThreeFilesInFlightShareOneLimit) {
  const int64_t size = 2 * kMiB;
  const int64_t rate = kMiB;
  sdk()->setUploadRateLimit(rate);
  std::vector<std::string> paths, tasks;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(writeRandomFile("three" + std::to_string(i), size, 80 + i));
    tasks.push_back(createUpload(paths.back()));
  }
  const Clock::time_point start = Clock::now();
  for (const std::string& task : tasks) xpRESTfulSDKPrv::sharedInstance()->startTask(task);
  // All three send before any of them is through, or this would measure one after another.
  ASSERT_TRUE(delegate_->waitUntil(
      [&] {
        for (const std::string& task : tasks) {
          if (reportedBytes(task) == 0) return false;
        }
        return true;
      },
      30s));
  for (const std::string& task : tasks) EXPECT_TRUE(delegate_->finals(task).empty());
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Event event = waitFinal(tasks[i]);
    EXPECT_EQ(event.code, 0) << event.message;
    expectStored(paths[i]);
  }
  EXPECT_GE(secondsSince(start), static_cast<double>(3 * size - kBlock) / rate);
}

// The three connections are busy, so the other packets in flight wait for one of them longer
// than the (short) time limit: under a low limit, or with a server slow to answer and no
// limit. That wait is not part of a packet's time, and no packet is timed out.
TEST_F(RateLimitTest, PacketsWaitingForAConnectionAreNotTimedOut) {
  const struct {
    const char* name;
    uint64_t rate;
    int answerDelayMs;
    uint32_t timeLimitSeconds;
  } rows[] = {
      // The three sending share 512 KiB/s: each other one waits about 3 s.
      {"rate limit", 512 * kKiB, 0, 1},
      // Each answer takes 2 s: each other one waits 2 s or more, then its own 2 s.
      {"slow answers", 0, 2000, 3},
  };
  int file = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    xpRESTfulSDKPrv::sharedInstance()->setUploadTimeLimit(row.timeLimitSeconds);
    sdk()->setUploadRateLimit(row.rate);
    server_->setDelayMs(row.answerDelayMs);
    // Three files of four channels each keep up to eight packets in flight.
    std::vector<std::string> paths, tasks;
    for (int i = 0; i < 3; ++i, ++file) {
      paths.push_back(writeRandomFile("waiting" + std::to_string(file), 2 * kBlock + 1, 70 + file));
      tasks.push_back(createUpload(paths.back()));
    }
    const size_t timeOutsBefore = delegate_->countLogText("retCode != 0 :100028");
    for (const std::string& task : tasks) xpRESTfulSDKPrv::sharedInstance()->startTask(task);
    for (size_t i = 0; i < tasks.size(); ++i) {
      const Event event = waitFinal(tasks[i]);
      EXPECT_EQ(event.code, 0) << event.message;
      expectStored(paths[i]);
    }
    EXPECT_EQ(delegate_->countLogText("retCode != 0 :100028") - timeOutsBefore, 0u);
  }
  server_->setDelayMs(0);
}

// The speed test measures the link, not the limit: its 512 KiB would take two minutes at
// 4 KiB/s, yet its answer comes within the wait.
TEST_F(RateLimitTest, TheSpeedTestIsNotHeldBack) {
  sdk()->setUploadRateLimit(4 * kKiB);
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  core->setTestSpeed(1);
  xpTestSliceParam param;
  param.task = taskRecordOf(kUin);
  auto slice = std::make_shared<xpUploadSliceTest>(param, core->views());
  slice->postPacket();
  EXPECT_TRUE(delegate_->waitUntil([&] { return core->getTestSpeed() != 1; }, 30s));
  EXPECT_EQ(server_->requestCount(xpReferenceServer::Command::SpeedTest), 1u);
}

// A packet held back by the limit for much longer than the time limit still completes: the
// time limit counts only what the limiter does not hold. One row carries the whole file in
// the control packet, the other in data packets.
TEST_F(RateLimitTest, APacketSlowedByTheLimitIsNotTimedOut) {
  struct Row {
    int64_t size;
    uint64_t rate;
  };
  const Row rows[] = {{300 * kKiB, 64 * kKiB}, {kBlock + 100 * kKiB, 128 * kKiB}};
  xpRESTfulSDKPrv::sharedInstance()->setUploadTimeLimit(1);
  uint32_t seed = 90;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    sdk()->setUploadRateLimit(row.rate);
    const std::string path = writeRandomFile("slow" + std::to_string(seed), row.size, seed);
    ++seed;
    const Event event = waitFinal(startUpload(path));
    EXPECT_EQ(event.code, 0) << event.message;
    expectStored(path);
    sdk()->setUploadRateLimit(0);
  }
}

// ... while a server that stops answering is still given up on after the time limit.
TEST_F(RateLimitTest, AStalledServerStillTimesOutUnderALimit) {
  xpRESTfulSDKPrv::sharedInstance()->setUploadTimeLimit(1);
  sdk()->setUploadRateLimit(4 * kMiB);
  server_->addFault({xpReferenceServer::Command::Data, xpReferenceServer::FaultAction::Stall, 1,
                     1000, 0});
  const std::string path = writeRandomFile("stalled", 2 * kBlock, 95);
  const Event event = waitFinal(startUpload(path));
  EXPECT_EQ(event.code, 100028) << event.message;
}

}  // namespace
