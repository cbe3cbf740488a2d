// xpProgressInfo: the uploaded figure, the speed window and the derived speeds, driven by a
// fake clock and a fixed random source.
#include <gtest/gtest.h>

#include "support/xpFakeViews.h"
#include "xpImpl/xpProgressInfo.h"

namespace {

constexpr int64_t kFileSize = 100 * 1024 * 1024;

// A progress object on a clock the test moves by hand.
struct ProgressFixture : ::testing::Test {
  const std::shared_ptr<xpFakeClock> clock = std::make_shared<xpFakeClock>(0);
  void setNow(int64_t ms) { clock->setMs(ms); }
  uint32_t randomValue = 0;
  uint32_t speedLimit = 0;
  uint32_t flowState = 0;
  int64_t testSpeed = 0;
  xpProgressInfo progress{clock, [this]() { return randomValue; }};

  bool event(int64_t offset, int64_t sent, int64_t size, xpProgressReport* report = nullptr,
             int64_t fileSize = kFileSize) {
    xpProgressReport ignored;
    return progress.updateProgress(offset, sent, size, fileSize, flowState, speedLimit, testSpeed,
                                   report ? report : &ignored);
  }

  // One sample at t=1000 and a second one at t=2000 that is bytesPerSecond further: the
  // window then measures exactly bytesPerSecond.
  bool measure(int64_t bytesPerSecond, xpProgressReport* report) {
    setNow(1000);
    EXPECT_FALSE(event(0, 1, 1 + bytesPerSecond));
    setNow(2000);
    return event(0, 1 + bytesPerSecond, 1 + bytesPerSecond, report);
  }
};

TEST_F(ProgressFixture, FirstReportNeeds200msAndHasNoSpeedYet) {
  setNow(199);
  EXPECT_FALSE(event(0, 1000, 524288));
  EXPECT_EQ(progress.sampleCount(), 0u);
  EXPECT_EQ(progress.totalUploaded(), 1000);
  setNow(200);
  EXPECT_FALSE(event(0, 2000, 524288));  // one sample: speed 0, no callback
  EXPECT_EQ(progress.sampleCount(), 1u);
  EXPECT_EQ(progress.reportedSize(), 2000);
}

// After a first sample (5000 bytes at t=1000), a second event takes no new sample and reports
// nothing: the same count later, or a larger one within 200 ms (which only updates the slice's
// pending count).
TEST_F(ProgressFixture, SecondEventWithoutNewSampleReportsNothing) {
  const struct {
    const char* name;
    int64_t at, sent, uploaded;
  } cases[] = {
      {"repeated byte count", 2000, 5000, 5000},
      {"within 200 ms", 1199, 9000, 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setNow(0);  // a fresh object, made at t=0 as the fixture's own
    progress = xpProgressInfo(clock, [this]() { return randomValue; });
    setNow(1000);
    event(0, 5000, 524288);
    setNow(c.at);
    EXPECT_FALSE(event(0, c.sent, 524288));
    EXPECT_EQ(progress.sampleCount(), 1u);
    EXPECT_EQ(progress.totalUploaded(), c.uploaded);
  }
}

TEST_F(ProgressFixture, ResentSliceUpdatesItsEntryAndUploadedStaysWithinFile) {
  setNow(1000);
  event(0, 300, 600, nullptr, 1000);
  event(0, 200, 600, nullptr, 1000);  // a retry starts again from 0: the larger count stays
  EXPECT_EQ(progress.pendingCount(), 1u);
  EXPECT_EQ(progress.totalUploaded(), 300);

  progress.setStart(900);
  setNow(2000);
  event(0, 400, 600, nullptr, 1000);
  EXPECT_EQ(progress.totalUploaded(), 1300);
  EXPECT_EQ(progress.reportedSize(), 1000);
}

TEST_F(ProgressFixture, AcknowledgementCreditsTheSlice) {
  setNow(1000);
  event(524288, 100, 524288);
  progress.updateProgress(524288);
  EXPECT_EQ(progress.pendingCount(), 0u);
  EXPECT_EQ(progress.uploadedSize(), 524288);
  // A slice that never reported transfer progress still counts when its size is known.
  progress.updateProgress(0, 1000);
  EXPECT_EQ(progress.uploadedSize(), 525288);
  progress.updateProgress(4096);
  EXPECT_EQ(progress.uploadedSize(), 525288);
}

TEST_F(ProgressFixture, SetStartSetsBothSizes) {
  progress.setStart(1048576);
  EXPECT_EQ(progress.uploadedSize(), 1048576);
  EXPECT_EQ(progress.startSize(), 1048576);
  EXPECT_EQ(progress.totalUploaded(), 1048576);
}

TEST_F(ProgressFixture, ClearedWindowMeasuresAfresh) {
  xpProgressReport report;
  ASSERT_TRUE(measure(300000, &report));
  progress.clearSamples();
  setNow(3000);
  EXPECT_FALSE(event(0, 700000, 700000));  // window of one: speed 0
  EXPECT_EQ(progress.sampleCount(), 1u);
}

TEST_F(ProgressFixture, WindowHoldsTwentySamples) {
  for (int i = 1; i <= 30; ++i) {
    setNow(i * 1000);
    event(0, i * 1000, 524288);
  }
  EXPECT_EQ(progress.sampleCount(), xpProgressInfo::kMaxSamples);
}

struct SpeedCase {
  const char* name;
  uint32_t flowState;
  uint32_t speedLimit;
  int64_t testSpeed;
  int64_t measured;
  uint32_t random;
  bool callback;
  int64_t speed;
  int64_t exSpeed;
  int64_t gainSpeed;
  uint32_t speedLimitAfter;
};

TEST_F(ProgressFixture, SpeedFigures) {
  const SpeedCase cases[] = {
      // Unthrottled flow: the default limit is installed; 1.5 x 204800 = 307200 is the cap.
      {"flow0 below cap", 0, 0, 0, 300000, 5, true, 300000, 0, 30000, 204800},
      {"flow0 above cap r=0", 0, 0, 0, 400000, 0, true, 196608, 0, 19660, 204800},
      {"flow0 above cap r=7", 0, 0, 0, 400000, 7, true, 210944, 0, 21094, 204800},
      {"flow0 random wraps to 0..7", 0, 0, 0, 400000, 15, true, 210944, 0, 21094, 204800},
      {"flow0 own limit", 0, 1000000, 0, 1400000, 0, true, 1400000, 0, 140000, 1000000},
      {"flow0 test speed above speed", 0, 0, 500000, 300000, 0, true, 300000, 0, 200000, 204800},
      // Throttled flow: base = 1000000 x 2097152 / (600000 + 2097152) = 777543.13.
      {"flow1 r=0", 1, 0, 0, 1000000, 0, true, 1000000, 213558, 213558, 0},
      {"flow1 r=3", 1, 0, 0, 1000000, 3, true, 1000000, 220232, 220232, 0},
      {"flow1 limit below base share", 1, 900000, 0, 1000000, 0, true, 1000000, 213558, 213558,
       900000},
      {"flow1 limit above base share", 1, 700000, 0, 1000000, 0, true, 1000000, 288000, 288000,
       700000},
      {"10 B/s is silent", 0, 0, 0, 10, 0, false, 0, 0, 0, 204800},
      {"11 B/s is reported", 0, 0, 0, 11, 0, true, 11, 0, 1, 204800},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    setNow(0);
    randomValue = c.random;
    speedLimit = c.speedLimit;
    flowState = c.flowState;
    testSpeed = c.testSpeed;
    progress = xpProgressInfo(clock, [this]() { return randomValue; });
    xpProgressReport report;
    ASSERT_EQ(measure(c.measured, &report), c.callback);
    EXPECT_EQ(speedLimit, c.speedLimitAfter);
    if (!c.callback) continue;
    EXPECT_EQ(report.speed, c.speed);
    EXPECT_EQ(report.exSpeed, c.exSpeed);
    EXPECT_EQ(report.gainSpeed, c.gainSpeed);
    EXPECT_EQ(report.flowState, c.flowState);
    EXPECT_EQ(report.fileSize, kFileSize);
    EXPECT_EQ(report.uploadedSize, 1 + c.measured);
  }
}

// A stretch the server asks for again is sent again, but its bytes count once: neither its
// second acknowledgement nor its second transfer adds to the uploaded figure.
TEST_F(ProgressFixture, AStretchCountsOnceHoweverOftenItIsAcknowledged) {
  constexpr int64_t kBlock = 524288;
  EXPECT_EQ(progress.updateProgress(0, kBlock), kBlock);
  EXPECT_EQ(progress.updateProgress(0, kBlock), 0);
  EXPECT_EQ(progress.uploadedSize(), kBlock);

  event(0, kBlock, kBlock);  // the same stretch on its way again
  EXPECT_EQ(progress.totalUploaded(), kBlock);
  EXPECT_EQ(progress.updateProgress(0), 0);

  // A stretch half inside what was acknowledged counts at most its other half.
  event(kBlock / 2, kBlock - 10, kBlock);
  EXPECT_EQ(progress.totalUploaded(), kBlock + kBlock / 2);
  EXPECT_EQ(progress.updateProgress(kBlock / 2), kBlock / 2);
  EXPECT_EQ(progress.uploadedSize(), kBlock + kBlock / 2);
  EXPECT_EQ(progress.updateProgress(3 * kBlock, kBlock), kBlock);
  EXPECT_EQ(progress.updateProgress(kBlock, 2 * kBlock), kBlock / 2 + kBlock);
  EXPECT_EQ(progress.uploadedSize(), 4 * kBlock);
}

}  // namespace
