// Load the way a desktop host produces it: many tasks over the same files, the host stopping
// some at random, resetting connections in a storm, changing settings from its UI thread, and
// finishing with fini. Every task must end with exactly one final callback, no wait may hang,
// and a success must mean the server holds the file.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/UploadFixture.h"
#include "support/WrapperTestPeer.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

namespace {

using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }

// Runs fn repeatedly on its own thread until stopped; joined on destruction.
class Churn {
 public:
  explicit Churn(std::function<void(std::mt19937&)> fn)
      : thread_([this, fn] {
          std::mt19937 rng(0xc0ffee);
          while (!stop_) fn(rng);
        }) {}
  ~Churn() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class StressTest : public UploadFixture {
 protected:
  void TearDown() override {
    xpMultiCurlWrapperTestPeer::reopenSharedSessionNow();
    UploadFixture::TearDown();
  }

  // Every task of ids has exactly one final callback; successes are stored byte for byte.
  void expectOneHonestFinalEach(const std::vector<std::pair<std::string, std::string>>& tasks) {
    size_t successes = 0;
    for (const auto& task : tasks) {
      SCOPED_TRACE(task.first);
      const auto finals = delegate_->finals(task.first);
      ASSERT_EQ(finals.size(), 1u);
      if (finals[0].kind == Event::Finish && finals[0].code == 0) {
        ++successes;
        EXPECT_EQ(server_->storedFileSha1(blockStates(task.second).back()), fileSha1Hex(task.second));
      }
    }
    RecordProperty("successes", static_cast<int>(successes));
  }
};

TEST_F(StressTest, RandomStopsResetStormAndFiniLeaveOneFinalPerTask) {
  const int rounds = kSanitized ? 1 : 2;
  const int fileCount = kSanitized ? 12 : 50;
  const int taskCount = kSanitized ? 48 : 200;
  std::mt19937 rng(42);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    delegate_ = initCore();
    std::vector<std::string> files;
    for (int i = 0; i < fileCount; ++i) {
      const int64_t size = 1 + static_cast<int64_t>(rng() % (3 * kBlock));
      files.push_back(writeRandomFile("r" + std::to_string(round) + "f" + std::to_string(i), size,
                                      static_cast<uint32_t>(round * 1000 + i)));
    }
    std::vector<std::pair<std::string, std::string>> tasks;  // task ID, path
    for (int i = 0; i < taskCount; ++i) {
      const std::string& path = files[static_cast<size_t>(i % fileCount)];
      tasks.emplace_back(createUpload(path), path);
    }
    {
      Churn resets([](std::mt19937&) {
        xpRESTfulSDK::sharedInstance()->resetConnection();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
      Churn stops([&](std::mt19937& r) {
        core()->stopTask(tasks[r() % tasks.size()].first);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      for (const auto& task : tasks) core()->startTask(task.first);
      // Let a share of the uploads run into the storm before the host quits.
      delegate_->waitUntil(
          [&] { return delegate_->events().size() >= tasks.size() / 2; }, std::chrono::seconds(20));
      stops.stop();
      resets.stop();
    }
    core()->fini();
    ASSERT_TRUE(delegate_->waitUntil(
        [&] {
          for (const auto& task : tasks)
            if (delegate_->finals(task.first).empty()) return false;
          return true;
        },
        kLongWait));
    ASSERT_TRUE(waitForEmptyRegistry(kLongWait));
    expectOneHonestFinalEach(tasks);
    xpMultiCurlWrapperTestPeer::reopenSharedSessionNow();
  }
}

}  // namespace
