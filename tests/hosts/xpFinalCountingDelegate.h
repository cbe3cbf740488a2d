// xpFinalCountingDelegate: the exit hosts' delegate. It counts the final callbacks
// (onTaskFinish, onTaskStop, which arrive on the library's task queue) so that a host can wait
// for the first one; everything else stays quiet. Owned by the library for the rest of the
// process, as the contract asks: its members are the only state the callbacks touch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "xpQuietDelegate.h"

class xpFinalCountingDelegate : public xpQuietDelegate {
 public:
  void onTaskFinish(const std::string&, int, const std::string&) override { noteFinal(); }
  void onTaskStop(const std::string&) override { noteFinal(); }

  // False when no final callback came within the wait.
  bool waitForFirstFinal() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kFinalWait, [this] { return finals_ > 0; });
  }

 private:
  static constexpr std::chrono::seconds kFinalWait{60};

  void noteFinal() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++finals_;
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int finals_ = 0;  // guarded by lock_
};
