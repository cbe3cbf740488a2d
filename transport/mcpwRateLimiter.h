// mcpw::RateLimiter: a token bucket that holds a group of transfers together to one rate, the
// upload rate limit the host sets. The bucket is shared: three connections draw from one
// rate, so an idle connection leaves its share to the others instead of wasting it.
//
// A transfer asks for bytes in its read callback (acquire). If there are enough it gets them;
// otherwise it gets none, its callback pauses the upload, and the session's loop resumes it
// once mayResume says so. The rate is shared out evenly: every transfer drawing from the
// bucket saves up its own share, up to two turn units; what a transfer does not use (one that
// waits for its answer) overflows into a common pool that any transfer may use. libcurl reads
// its transfers in a fixed order, so without the shares the first would take everything.
// The pool holds at most one second's worth and never more than one packet (512 KiB), which
// bounds a burst after an idle time.
//
// Threads: setRate and rate from any thread; the rest from the loop threads of the sessions
// running the transfers. One mutex guards the bucket, a leaf: it is taken inside perform
// (read callbacks run there) and nothing is locked under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/xpClock.h"
#include "common/xpMutex.h"

namespace mcpw {

class RateLimiter {
 public:
  static constexpr uint64_t kMaxBurstBytes = 512 * 1024;  // one packet's worth
  // A held transfer resumes once it can have this much (or 1/50 s worth at lower rates), so
  // the loop wakes about 50 times a second per held transfer at most, at low rates.
  static constexpr uint64_t kLargestTurnUnit = 16 * 1024;

  // One transfer's standing with the bucket. Owned by the transfer; its fields are guarded by
  // the bucket's mutex. Close it (close) before it goes away.
  struct Account {
    double saved = 0;      // its own share saved up, at most two turn units
    bool drawing = false;  // has asked for bytes and not closed: gets a share of the rate
  };

  // The bucket fills on clock's steady reading (xpClock::system() in the library; tests pass
  // a clock they advance by hand).
  explicit RateLimiter(std::shared_ptr<const xpClock> clock);

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // 0 lifts the limit: held transfers may resume at once and reads are not counted. A new
  // rate applies from now on; a limit that begins starts with nothing saved.
  void setRate(uint64_t bytesPerSecond) EXCLUDES(lock_);
  uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }

  // The number of bytes (at most wanted) the transfer may read now; 0 means hold it.
  uint64_t acquire(Account& account, uint64_t wanted) EXCLUDES(lock_);
  // Whether a held transfer may go on now.
  bool mayResume(Account& account) EXCLUDES(lock_);
  // Microseconds until a held transfer can go on at the current rate; 0 when it can now.
  int64_t nextTurnDelayUs(Account& account) EXCLUDES(lock_);
  // The transfer ended: what it saved goes to the pool, and it no longer takes a share.
  void close(Account& account) EXCLUDES(lock_);

 private:
  // All with lock_ held.
  void refill(int64_t now) REQUIRES(lock_);
  uint64_t burst() const REQUIRES(lock_);
  double turnUnit() const REQUIRES(lock_);
  double savedCap() const REQUIRES(lock_) { return 2 * turnUnit(); }
  double poolCap() const REQUIRES(lock_);
  double available(const Account& account) const REQUIRES(lock_) {
    return account.saved + pool_;
  }

  int64_t steadyNowUs() const { return clock_->steadyUs(); }

  const std::shared_ptr<const xpClock> clock_;

  std::atomic<uint64_t> rate_{0};  // written under lock_; read without it for the fast path

  xpMutex lock_;
  double pool_ GUARDED_BY(lock_) = 0;
  int64_t lastRefillUs_ GUARDED_BY(lock_) = 0;
  std::vector<Account*> drawing_ GUARDED_BY(lock_);  // the accounts that get a share
};

}  // namespace mcpw
