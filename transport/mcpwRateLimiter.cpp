#include "transport/mcpwRateLimiter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/xpMutexLock.h"

namespace mcpw {

namespace {

constexpr double kMicrosPerSecond = 1e6;
constexpr uint64_t kTurnsPerSecond = 50;

}  // namespace

RateLimiter::RateLimiter(std::shared_ptr<const xpClock> clock)
    : clock_(std::move(clock)), lastRefillUs_(steadyNowUs()) {}

void RateLimiter::setRate(uint64_t bytesPerSecond) {
  xpMutexLock lock(lock_);
  const int64_t now = steadyNowUs();
  const uint64_t previous = rate_.load(std::memory_order_relaxed);
  refill(now);
  rate_.store(bytesPerSecond, std::memory_order_relaxed);
  // A limit that begins starts empty: libcurl's upload buffer and the socket's were filled
  // without one just before.
  if (previous == 0) pool_ = 0;
  pool_ = std::min(pool_, poolCap());
  for (Account* account : drawing_) {
    account->saved = previous == 0 ? 0 : std::min(account->saved, savedCap());
  }
  lastRefillUs_ = now;
}

uint64_t RateLimiter::acquire(Account& account, uint64_t wanted) {
  if (wanted == 0) return 0;
  if (rate_.load(std::memory_order_relaxed) == 0) return wanted;  // no limit: no lock
  xpMutexLock lock(lock_);
  if (rate_.load(std::memory_order_relaxed) == 0) return wanted;
  refill(steadyNowUs());
  if (!account.drawing) {
    account.drawing = true;
    drawing_.push_back(&account);
  }
  // Less than a unit is not worth a send, unless it is all that is left to send.
  const double there = available(account);
  if (there < std::min(turnUnit(), static_cast<double>(wanted))) return 0;
  const uint64_t granted = std::min(wanted, static_cast<uint64_t>(there));
  const double fromSaved = std::min(account.saved, static_cast<double>(granted));
  account.saved -= fromSaved;
  pool_ = std::max(0.0, pool_ - (static_cast<double>(granted) - fromSaved));
  return granted;
}

bool RateLimiter::mayResume(Account& account) {
  xpMutexLock lock(lock_);
  if (rate_.load(std::memory_order_relaxed) == 0) return true;
  refill(steadyNowUs());
  return available(account) >= turnUnit();
}

int64_t RateLimiter::nextTurnDelayUs(Account& account) {
  xpMutexLock lock(lock_);
  const uint64_t rate = rate_.load(std::memory_order_relaxed);
  if (rate == 0) return 0;
  refill(steadyNowUs());
  const double missing = turnUnit() - available(account);
  if (missing <= 0) return 0;
  // It gains its own share, and the shares of those that saved all they may keep.
  double gaining = 1;
  for (const Account* other : drawing_) {
    if (other != &account && other->saved >= savedCap()) ++gaining;
  }
  const double perAccount =
      static_cast<double>(rate) / static_cast<double>(std::max<size_t>(drawing_.size(), 1));
  return static_cast<int64_t>(std::ceil(missing * kMicrosPerSecond / (perAccount * gaining)));
}

void RateLimiter::close(Account& account) {
  xpMutexLock lock(lock_);
  if (!account.drawing) return;
  refill(steadyNowUs());
  drawing_.erase(std::find(drawing_.begin(), drawing_.end(), &account));
  account.drawing = false;
  if (rate_.load(std::memory_order_relaxed) != 0) {
    pool_ = std::min(pool_ + account.saved, poolCap());
  }
  account.saved = 0;
}

void RateLimiter::refill(int64_t now) {
  const uint64_t rate = rate_.load(std::memory_order_relaxed);
  // Time without a limit earns nothing, yet lastRefillUs_ still advances below, so it is not
  // credited later.
  if (rate != 0 && now > lastRefillUs_) {
    double added =
        static_cast<double>(rate) * static_cast<double>(now - lastRefillUs_) / kMicrosPerSecond;
    if (!drawing_.empty()) {
      const double each = added / static_cast<double>(drawing_.size());
      added = 0;
      for (Account* account : drawing_) {
        const double grown = account->saved + each;
        account->saved = std::min(grown, savedCap());
        added += grown - account->saved;  // what it cannot keep overflows
      }
    }
    pool_ = std::min(pool_ + added, poolCap());
  }
  lastRefillUs_ = std::max(lastRefillUs_, now);
}

uint64_t RateLimiter::burst() const {
  // One second's worth, and never more than one packet.
  return std::min(kMaxBurstBytes, std::max<uint64_t>(rate_.load(std::memory_order_relaxed), 1));
}

double RateLimiter::turnUnit() const {
  // 100000 bytes/s gives 2000; a rate under 50 divides to 0 and is raised to 1, so a unit is never
  // empty.
  const uint64_t perTurn = rate_.load(std::memory_order_relaxed) / kTurnsPerSecond;
  return static_cast<double>(std::max<uint64_t>(1, std::min(kLargestTurnUnit, perTurn)));
}

double RateLimiter::poolCap() const {
  // The shares saved count against the burst too.
  const double saved = savedCap() * static_cast<double>(drawing_.size());
  // At 100000 bytes/s three accounts may save 4000 each, leaving the pool 88000; from 25 accounts
  // on it is 0.
  return std::max(0.0, static_cast<double>(burst()) - saved);
}

}  // namespace mcpw
