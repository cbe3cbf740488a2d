#include "common/xpClock.h"

#include "common/xpTime.h"

namespace {

class SystemClock : public xpClock {
 public:
  int64_t nowMs() const override { return currentTimeMs(); }
};

}  // namespace

int64_t xpClock::nowSeconds() const {
  const int64_t ms = nowMs();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::shared_ptr<const xpClock> xpClock::system() {
  // Library threads may read it while the process exits, so it is never destroyed.
  static const std::shared_ptr<const xpClock>& clock =
      *new std::shared_ptr<const xpClock>(std::make_shared<SystemClock>());
  return clock;
}
