// xpFinalCountingDelegate: the exit hosts' delegate. It counts the final callbacks
// (onTaskFinish, onTaskStop, which arrive on the library's task queue) and the library's reads
// of the files it hands out, so that a host can wait for the first final callback or for
// uploads under way; everything else stays quiet. Owned by the library for the rest of the
// process, as the contract asks: its members are the only state the callbacks touch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "support/TestFile.h"
#include "xpQuietDelegate.h"

class xpFinalCountingDelegate : public xpQuietDelegate {
 public:
  xpRESTfulFile* createFile(const std::string& path) override {
    return new CountedFile(path, [this] { note(reads_); });
  }
  void onTaskFinish(const std::string&, int, const std::string&) override { note(finals_); }
  void onTaskStop(const std::string&) override { note(finals_); }

  // False when no final callback came within the wait.
  bool waitForFirstFinal() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kFinalWait, [this] { return finals_ > 0; });
  }
  int readsSoFar() {
    std::lock_guard<std::mutex> lock(lock_);
    return reads_;
  }
  // A read beyond the given count (a data packet is being built) or a final callback (the
  // server already held the file, as it does for every run after one that completed it).
  // False when neither came within the wait, which is shorter than a test's limit on one run.
  bool waitForUploadsUnderWay(int readsBefore) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kUnderWayWait,
                             [&] { return reads_ > readsBefore || finals_ > 0; });
  }

 private:
  static constexpr std::chrono::seconds kFinalWait{60};
  static constexpr std::chrono::seconds kUnderWayWait{10};

  // Tells the delegate about every read the library makes of it.
  class CountedFile : public TestFile {
   public:
    CountedFile(const std::string& path, std::function<void()> onRead)
        : TestFile(path), onRead_(std::move(onRead)) {}
    int readFile(void* buffer, uint32_t* size, int64_t offset) override {
      const int result = TestFile::readFile(buffer, size, offset);
      onRead_();
      return result;
    }

   private:
    const std::function<void()> onRead_;
  };

  void note(int& counter) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++counter;
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int reads_ = 0;   // guarded by lock_
  int finals_ = 0;  // guarded by lock_
};
