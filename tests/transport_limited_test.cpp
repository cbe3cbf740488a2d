// Uploads held to a RateLimiter on a real session against a local HTTPS server: every held
// transfer is resumed (libcurl's form reader swallows some pauses), held time does not count
// against the time limit, a server that stops answering still ends the transfer with 28, and
// a held transfer is woken when its turn comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/xpClock.h"
#include "support/xpFakeClock.h"
#include "support/xpHttpsFixture.h"
#include "support/xpRequestProbe.h"
#include "support/xpSilentPort.h"
#include "transport/mcpwLimitedTransfer.h"
#include "transport/mcpwRateLimiter.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kKiB = 1024;

// A steady reading that moves stepUs at every look (the wall clock stands still).
class SteppingClock : public xpClock {
 public:
  explicit SteppingClock(int64_t stepUs) : stepUs_(stepUs) {}
  int64_t nowMs() const override { return 0; }
  int64_t steadyUs() const override { return now_ += stepUs_; }

 private:
  const int64_t stepUs_;
  mutable std::atomic<int64_t> now_{0};
};

class LimitedTransferTest : public xpHttpsFixture {
 protected:
  // A data packet's shape: a small JSON field, then the bytes.
  std::shared_ptr<mcpw::Request> post(const xpRequestProbe& probe, size_t bytes,
                                      uint32_t timeoutSeconds) {
    auto request = std::make_shared<mcpw::Request>(
        session_, trusting(timeoutSeconds), server_->url("/upload"), HeaderMap(), "",
        FormFields{{"json", "{\"offset\": 0}"}, {"data", std::string(bytes, 'x')}},
        probe.progress(), probe.body(), probe.done());
    request->setRateLimiter(limiter_);
    request->postForm();
    return request;
  }

  std::shared_ptr<mcpw::Session> session_ = std::make_shared<mcpw::Session>(3);
  std::shared_ptr<mcpw::RateLimiter> limiter_ =
      std::make_shared<mcpw::RateLimiter>(xpClock::system());
};

// libcurl's form reader swallows a pause asked for at the first read of a part (it sends
// the part's headers read so far instead) and repeats it at its next fill without asking the
// callback again. A resume that comes before that fill must still reach it. The limiter's
// clock moves 0.6 of a turn at every look, so the first read pauses and the look right after
// it, in the same loop pass, resumes: a lost resume leaves the upload paused until its time
// limit.
TEST_F(LimitedTransferTest, AResumeRightAfterTheFirstPauseIsNotLost) {
  const int64_t step = 9375;  // µs: 0.6 of the 16 KiB turn at 1 MiB/s
  auto limiter = std::make_shared<mcpw::RateLimiter>(std::make_shared<SteppingClock>(step));
  limiter->setRate(1024 * kKiB);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    xpRequestProbe probe;
    auto request = std::make_shared<mcpw::Request>(
        session_, trusting(2), server_->url("/upload"), HeaderMap(), "",
        FormFields{{"json", std::string(20 * kKiB, 'j')}, {"data", std::string(kKiB, 'd')}},
        probe.progress(), probe.body(), probe.done());
    request->setRateLimiter(limiter);
    request->postForm();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.code(), 0);
  }
}

// 200 KiB at 50 KiB/s takes four seconds, four times the time limit: held time is not
// counted, so it completes.
TEST_F(LimitedTransferTest, HeldTimeDoesNotCountAgainstTheTimeLimit) {
  limiter_->setRate(50 * kKiB);
  xpRequestProbe probe;
  const Clock::time_point start = Clock::now();
  post(probe, 200 * kKiB, 1);
  ASSERT_TRUE(probe.waitDone(30s));
  EXPECT_EQ(probe.code(), 0);
  EXPECT_GE(Clock::now() - start, 3s);
  EXPECT_TRUE(probe.bodyBeforeDone());
}

// The time limit still ends an upload whose server never answers, with or without a limit.
TEST_F(LimitedTransferTest, AServerThatNeverAnswersStillEndsWithTheTimeOut) {
  stallServer();
  const uint64_t rates[] = {0, 64 * 1024 * kKiB};
  for (uint64_t rate : rates) {
    SCOPED_TRACE(rate);
    limiter_->setRate(rate);
    xpRequestProbe probe;
    post(probe, 100 * kKiB, 1);
    ASSERT_TRUE(probe.waitDone(20s));
    EXPECT_EQ(probe.code(), 28);
    EXPECT_EQ(probe.doneCount(), 1);
  }
  server_->release();
}

// The limit starts when libcurl hands the upload a connection, also one it reuses: on a kept
// connection nothing is connected or resolved, and a server that never answers must still
// end the upload at its limit.
TEST_F(LimitedTransferTest, TheTimeLimitRunsOnAReusedConnection) {
  server_->keepConnectionsAlive();
  xpRequestProbe first;
  post(first, kKiB, 20);
  ASSERT_TRUE(first.waitDone());
  ASSERT_EQ(first.code(), 0);
  stallServer();
  xpRequestProbe stalled;
  post(stalled, 100 * kKiB, 1);
  ASSERT_TRUE(stalled.waitDone(20s));
  EXPECT_EQ(stalled.code(), 28);
  server_->release();
}

// Connecting counts against the limit: a peer that takes the connection but never answers the
// TLS handshake ends the upload at its limit, although libcurl never has a connection ready.
// The second upload finds the address in libcurl's name cache, so nothing is resolved first.
TEST_F(LimitedTransferTest, TheTimeLimitCoversConnecting) {
  xpSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    xpRequestProbe probe;
    auto request = std::make_shared<mcpw::Request>(
        session_, trusting(1), "https://" + silent.host() + "/upload", HeaderMap(), "",
        FormFields{{"data", std::string(kKiB, 'x')}}, probe.progress(), probe.body(),
        probe.done());
    request->setRateLimiter(limiter_);
    request->postForm();
    ASSERT_TRUE(probe.waitDone(20s));
    EXPECT_EQ(probe.code(), 28);
  }
}

}  // namespace

namespace {

// On the limiter's own clock: a held transfer's next chance is the first whole millisecond
// at which it may go on, not earlier (the loop would wake for nothing) and not later (the
// upload would fall behind its rate).
TEST(LimitedTransferTurns, TheNextChanceIsWhenAHeldTransferMayGoOn) {
  auto clock = std::make_shared<xpFakeClock>();
  auto limiter = std::make_shared<mcpw::RateLimiter>(clock);
  for (uint64_t rate : {8 * kKiB, 100 * kKiB, 1024 * kKiB, 64 * 1024 * kKiB}) {
    SCOPED_TRACE(rate);
    limiter->setRate(rate);
    mcpw::LimitedTransfer transfer(limiter, 90s);
    const auto steady = mcpw::LimitedTransfer::Clock::now();
    transfer.started(steady);
    for (int turn = 0; turn < 5; ++turn) {
      // Take what there is until the transfer is held.
      int reads = 0;
      while (transfer.acquire(1024 * kKiB, steady) > 0) ASSERT_LT(++reads, 100);
      ASSERT_TRUE(transfer.held());
      const std::chrono::milliseconds chance = transfer.nextChance();
      ASSERT_GE(chance.count(), 1);
      clock->advanceSteadyUs((chance.count() - 1) * 1000);
      EXPECT_FALSE(transfer.resume(steady)) << "a chance later than needed: " << chance.count() << " ms";
      clock->advanceSteadyUs(1000);
      EXPECT_TRUE(transfer.resume(steady)) << "a chance too early: " << chance.count() << " ms";
    }
  }
}

}  // namespace
