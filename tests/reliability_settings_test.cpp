// A desktop host flips its settings from its UI thread at any moment while the library's
// threads read them for the requests they build; under ThreadSanitizer this proves the
// settings are safe to change during uploads.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/UploadFixture.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

namespace {

using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;

class SettingsChurnTest : public UploadFixture {};

TEST_F(SettingsChurnTest, SettingsChangedDuringUploads) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->httpsPort());
  const std::string ca = server_->caPemPath();
  TestDelegate::forbidInLogs("churn-proxy-password-5d1e");
  std::vector<std::pair<std::string, std::string>> tasks;  // task ID, path
  for (uint32_t i = 0; i < 10; ++i) {
    const std::string path = writeRandomFile("s" + std::to_string(i), 2 * kBlock + i * 999, 500 + i);
    tasks.emplace_back(createUpload(path), path);
  }
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    std::mt19937 r(7);
    xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
    while (!stop) {
      sdk->setEngLang(r() % 2);
      sdk->setTestUploadEnv(r() % 2);
      sdk->setNetType(static_cast<RESTful::uploadNetType>(r() % 4));
      // An empty host keeps requests direct while the credentials change under the readers.
      sdk->setHTTPProxy("", r() % 65536, "churn-user-" + std::to_string(r() % 100),
                        "churn-proxy-password-5d1e");
      sdk->setUploadHost(host);
      sdk->setCAFile(ca);
      sdk->setReportHost("127.0.0.1:" + std::to_string(1 + r() % 1000));
      // A slider dragged over a few values, off now and then; never so low that the files
      // take long.
      sdk->setUploadRateLimit(r() % 4 == 0 ? 0 : (16 + r() % 64) * 1024 * 1024);
      (void)sdk->isTestUploadEnv();
      std::this_thread::yield();
    }
  });
  for (const auto& task : tasks) xpRESTfulSDKPrv::sharedInstance()->startTask(task.first);
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.second);
    const Event event = waitFinal(task.first);
    EXPECT_EQ(event.code, 0) << event.message;
    EXPECT_EQ(server_->storedFileSha1(blockStates(task.second).back()), fileSha1Hex(task.second));
  }
  stop = true;
  ui.join();
  xpRESTfulSDK::sharedInstance()->setUploadRateLimit(0);
  xpRESTfulSDK::sharedInstance()->setTestUploadEnv(false);
  xpRESTfulSDK::sharedInstance()->setEngLang(false);
}

}  // namespace
