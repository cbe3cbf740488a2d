// pollUntil: waits until condition() holds, checking it every millisecond, for at most
// timeout; returns whether it held. For states a test cannot be told about, only look at.
#pragma once

#include <chrono>
#include <thread>

template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
