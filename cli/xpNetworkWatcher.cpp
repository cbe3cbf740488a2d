/*
 * Its thread blocks without limit for a first change, absorbs the ones that follow, then makes one
 * callback.
 */
#include "xpNetworkWatcher.h"

#include <utility>

constexpr std::chrono::milliseconds xpNetworkWatcher::kDefaultSettle;
// Comparing durations binds this by reference, which before C++17 needs a definition.
constexpr std::chrono::milliseconds xpNetworkWatcher::kLongestBurst;

xpNetworkWatcher::xpNetworkWatcher(std::unique_ptr<Source> source, std::function<void()> onChange,
                                   std::chrono::milliseconds settle)
    : source_(std::move(source)), onChange_(std::move(onChange)), settle_(settle),
      thread_([this] { run(); }) {}

xpNetworkWatcher::~xpNetworkWatcher() {
  // Before the join, since the thread may sit in a wait without timeout.
  source_->stop();
  thread_.join();
}

void xpNetworkWatcher::run() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (source_->wait(std::chrono::milliseconds(-1)) != Wait::change) return;
    // Let the burst settle, so that one change resets the connections once.
    const Clock::time_point first = Clock::now();
    // The limit is tested between waits: by default, one begun at 1990 ms may last until 2290.
    Wait w = Wait::change;
    while (w == Wait::change && Clock::now() - first < kLongestBurst) w = source_->wait(settle_);
    // A stop during the burst drops its report.
    if (w == Wait::stopped) return;
    onChange_();
  }
}
