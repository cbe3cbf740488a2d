/*
 * Passes one upload's byte requests to the shared limiter and stops the upload's clock from a
 * refused acquire until resume succeeds, so that overdue measures only the time it was free to
 * run.
 */
#include "transport/mcpwLimitedTransfer.h"

#include <utility>

namespace mcpw {

LimitedTransfer::LimitedTransfer(std::shared_ptr<RateLimiter> limiter,
                                 std::chrono::seconds timeLimit)
    : limiter_(std::move(limiter)), timeLimit_(timeLimit) {}

LimitedTransfer::~LimitedTransfer() { limiter_->close(account_); }

void LimitedTransfer::started(Clock::time_point now) {
  started_ = true;
  startedAt_ = now;
}

uint64_t LimitedTransfer::acquire(uint64_t wanted, Clock::time_point now) {
  const uint64_t granted = limiter_->acquire(account_, wanted);
  // Only the first refusal starts a hold; a repeated one keeps the earlier heldSince_, so no held
  // time is lost.
  if (granted == 0 && !held_) {
    held_ = true;
    heldSince_ = now;
  }
  return granted;
}

bool LimitedTransfer::resume(Clock::time_point now) {
  if (!held_ || !limiter_->mayResume(account_)) return false;
  held_ = false;
  heldTotal_ += now - heldSince_;
  return true;
}

std::chrono::milliseconds LimitedTransfer::nextChance() {
  const int64_t micros = limiter_->nextTurnDelayUs(account_);
  // Rounded up so that the wait does not end before the bytes are there: 1001 us gives 2 ms.
  const int64_t millis = (micros + 999) / 1000;
  return std::chrono::milliseconds(millis < 1 ? 1 : millis);
}

bool LimitedTransfer::overdue(Clock::time_point now) const {
  if (!started_ || timeLimit_ <= Clock::duration::zero()) return false;
  return now - startedAt_ - heldFor(now) > timeLimit_;
}

LimitedTransfer::Clock::duration LimitedTransfer::heldFor(Clock::time_point now) const {
  return held_ ? heldTotal_ + (now - heldSince_) : heldTotal_;
}

}  // namespace mcpw
