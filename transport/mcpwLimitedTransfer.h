// mcpw::LimitedTransfer: one upload held to a shared RateLimiter, and the clock of its time
// limit. A transfer the limiter holds is not failing, so the limit counts only the time the
// transfer is not held: a packet slowed by a low host limit still completes, while a server
// that stops answering still ends it (the session ends it with libcurl's time-out code).
//
// Threads: the loop thread of the session running the transfer only (the limiter locks on
// its own). Owned by its Request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "transport/mcpwRateLimiter.h"

namespace mcpw {

class LimitedTransfer {
 public:
  using Clock = std::chrono::steady_clock;

  LimitedTransfer(std::shared_ptr<RateLimiter> limiter, std::chrono::seconds timeLimit);
  ~LimitedTransfer();

  LimitedTransfer(const LimitedTransfer&) = delete;
  LimitedTransfer& operator=(const LimitedTransfer&) = delete;

  // Whether the limit is on now (a request prepared then sends every field through its read
  // callback, so that all of its body is counted).
  bool limiting() const { return limiter_->rate() != 0; }

  // The transfer got its connection: its time limit starts.
  void started(Clock::time_point now);
  bool hasStarted() const { return started_; }
  // Bytes the read callback may deliver now (at most wanted); 0 means the transfer is held
  // from now until resume lets it go on.
  uint64_t acquire(uint64_t wanted, Clock::time_point now);
  bool held() const { return held_; }
  // For a held transfer: true when it may go on (it is then no longer held).
  bool resume(Clock::time_point now);
  // How long a held transfer may have to wait for its next chance, at least 1 ms.
  std::chrono::milliseconds nextChance();
  // True once the time not held since started exceeds the time limit.
  bool overdue(Clock::time_point now) const;
  // Time held so far, for the log line of an overdue transfer.
  Clock::duration heldFor(Clock::time_point now) const;

 private:
  // Constant after construction.
  const std::shared_ptr<RateLimiter> limiter_;
  const Clock::duration timeLimit_;

  RateLimiter::Account account_;  // guarded by the limiter's own lock
  bool started_ = false;
  bool held_ = false;
  Clock::time_point startedAt_{};
  Clock::time_point heldSince_{};
  Clock::duration heldTotal_{0};  // held time that ended
};

}  // namespace mcpw
