// mcpw::RateLimiter on a clock the test advances: the bucket never gives more than its rate
// plus one burst, bursts stay at one second's worth and one packet at most, waiting transfers
// get their turns in order without starving, and lifting the limit lets everyone go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/xpFakeClock.h"
#include "transport/mcpwRateLimiter.h"

namespace {

using mcpw::RateLimiter;
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

class RateLimiterTest : public ::testing::Test {
 protected:
  const std::shared_ptr<xpFakeClock> clock_ = std::make_shared<xpFakeClock>();
  RateLimiter limiter{clock_};
  // Only the steady reading: the bucket must not read the wall clock.
  void advanceMs(int64_t ms) { clock_->advanceSteadyUs(ms * 1000); }
};

TEST_F(RateLimiterTest, WithoutLimitEveryReadIsWhole) {
  RateLimiter::Account account;
  EXPECT_EQ(limiter.acquire(account, 300 * kKiB), 300 * kKiB);
}

// What one read after an idle time may take: never more than one second's worth, never more
// than a packet, and nothing right after a limit begins (libcurl's buffers went out already).
TEST_F(RateLimiterTest, BurstIsOneSecondAndAtMostOnePacket) {
  struct Row {
    uint64_t rate;
    int64_t idleMs;
    uint64_t expected;
  };
  const Row rows[] = {
      {kMiB, 0, 0},                  // a new limit starts empty
      {kMiB, 250, kMiB / 4},         // a quarter second's worth
      {kMiB, 10000, 512 * kKiB},     // long idle: one packet, not ten seconds
      {100 * kKiB, 10000, 100 * kKiB},  // low rate: one second's worth
      {4 * kMiB, 10000, 512 * kKiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.rate << " B/s after " << row.idleMs << " ms");
    limiter.setRate(0);
    limiter.setRate(row.rate);
    advanceMs(row.idleMs);
    RateLimiter::Account account;
    EXPECT_EQ(limiter.acquire(account, 4 * kMiB), row.expected);
    limiter.close(account);
  }
}

// Three transfers reading as fast as the loop lets them, over ten simulated seconds: together
// they get the rate (plus at most one burst), and each a fair part of it.
TEST_F(RateLimiterTest, TransfersShareOneRateFairly) {
  const uint64_t rates[] = {8 * kKiB, kMiB, 40 * kMiB};
  for (uint64_t rate : rates) {
    SCOPED_TRACE(rate);
    limiter.setRate(0);
    limiter.setRate(rate);
    std::vector<RateLimiter::Account> accounts(3);
    std::vector<uint64_t> got(accounts.size(), 0);
    std::vector<bool> held(accounts.size(), false);
    const int64_t kSteps = 10000;  // 1 ms each
    for (int64_t step = 0; step < kSteps; ++step) {
      advanceMs(1);
      // Like the session: a held transfer reads again only once it may resume.
      for (size_t i = 0; i < accounts.size(); ++i) {
        if (held[i] && !limiter.mayResume(accounts[i])) continue;
        const uint64_t granted = limiter.acquire(accounts[i], 272 * kKiB);
        held[i] = granted == 0;
        got[i] += granted;
      }
    }
    uint64_t total = 0;
    for (uint64_t g : got) total += g;
    const uint64_t budget = rate * kSteps / 1000;
    EXPECT_LE(total, budget + std::min<uint64_t>(rate, 512 * kKiB));
    EXPECT_GE(total, budget * 95 / 100);
    for (uint64_t g : got) EXPECT_GE(g, total * 3 / 10) << "a transfer starved";
    for (auto& account : accounts) limiter.close(account);
  }
}

// Every transfer drawing saves up its own share: two held transfers resume together once
// each has one unit, not one after the other.
TEST_F(RateLimiterTest, HeldTransfersResumeWithTheirOwnShares) {
  limiter.setRate(kMiB);  // units of 16 KiB
  RateLimiter::Account first, second;
  EXPECT_EQ(limiter.acquire(first, 64 * kKiB), 0u);
  EXPECT_EQ(limiter.acquire(second, 64 * kKiB), 0u);
  advanceMs(16);  // 8 KiB each
  EXPECT_FALSE(limiter.mayResume(first));
  EXPECT_FALSE(limiter.mayResume(second));
  EXPECT_GT(limiter.nextTurnDelayUs(first), 0);
  advanceMs(16);
  EXPECT_TRUE(limiter.mayResume(second));
  EXPECT_TRUE(limiter.mayResume(first));
  EXPECT_EQ(limiter.nextTurnDelayUs(first), 0);
  const uint64_t a = limiter.acquire(first, 64 * kKiB);
  const uint64_t b = limiter.acquire(second, 64 * kKiB);
  EXPECT_GE(a, 16 * kKiB);
  EXPECT_GE(b, 16 * kKiB);
  EXPECT_LE(a + b, 33 * kKiB);
  limiter.close(first);
  limiter.close(second);
}

// A connection waiting for its answer still has an account; the share it cannot save flows
// to the one that sends, which then gets (nearly) the whole rate.
TEST_F(RateLimiterTest, AnIdleTransferLeavesItsShareToTheOthers) {
  limiter.setRate(kMiB);
  RateLimiter::Account idle, busy;
  EXPECT_EQ(limiter.acquire(idle, 64 * kKiB), 0u);
  uint64_t got = 0;
  for (int step = 0; step < 10000; ++step) {
    advanceMs(1);
    if (limiter.mayResume(busy)) got += limiter.acquire(busy, 272 * kKiB);
  }
  EXPECT_GE(got, 10 * kMiB * 95 / 100);
  limiter.close(idle);
  limiter.close(busy);
}

TEST_F(RateLimiterTest, LiftingTheLimitReleasesEveryHeldTransfer) {
  limiter.setRate(kKiB);
  RateLimiter::Account a, b;
  EXPECT_EQ(limiter.acquire(a, 64 * kKiB), 0u);
  EXPECT_EQ(limiter.acquire(b, 64 * kKiB), 0u);
  limiter.setRate(0);
  EXPECT_TRUE(limiter.mayResume(a));
  EXPECT_TRUE(limiter.mayResume(b));
  EXPECT_EQ(limiter.acquire(a, 64 * kKiB), 64 * kKiB);
  EXPECT_EQ(limiter.nextTurnDelayUs(b), 0);
  limiter.close(a);
  limiter.close(b);
}

TEST_F(RateLimiterTest, RaisingTheRateShortensTheWait) {
  limiter.setRate(16 * kKiB);
  RateLimiter::Account account;
  EXPECT_EQ(limiter.acquire(account, 64 * kKiB), 0u);
  const int64_t slow = limiter.nextTurnDelayUs(account);
  limiter.setRate(16 * kMiB);
  EXPECT_LT(limiter.nextTurnDelayUs(account), slow / 10);
  advanceMs(1);
  EXPECT_TRUE(limiter.mayResume(account));
  limiter.close(account);
}

TEST_F(RateLimiterTest, AnEndedTransferLeavesWhatItSavedToTheOthers) {
  limiter.setRate(kMiB);
  RateLimiter::Account gone, other;
  EXPECT_EQ(limiter.acquire(gone, 64 * kKiB), 0u);
  EXPECT_EQ(limiter.acquire(other, 64 * kKiB), 0u);
  advanceMs(30);  // 15 KiB each: not yet a unit
  EXPECT_FALSE(limiter.mayResume(other));
  limiter.close(gone);
  EXPECT_TRUE(limiter.mayResume(other));
  EXPECT_EQ(limiter.acquire(other, 64 * kKiB), 30 * kMiB / 1000);
  limiter.close(other);
}

}  // namespace
