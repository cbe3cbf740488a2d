#include "common/xpClock.h"

#include <chrono>

namespace {

class SystemClock : public xpClock {
 public:
  int64_t nowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  int64_t steadyUs() const override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

int64_t xpClock::nowSeconds() const {
  const int64_t ms = nowMs();
  // Floor division keeps whole seconds monotone for clocks set before the epoch.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::shared_ptr<const xpClock> xpClock::system() {
  // Library threads may read it while the process exits, so it is never destroyed.
  static const std::shared_ptr<const xpClock>& clock =
      *new std::shared_ptr<const xpClock>(std::make_shared<SystemClock>());
  return clock;
}
