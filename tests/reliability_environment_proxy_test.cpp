// Proxies named in the environment never apply: with no proxy set by the host, uploads (control
// and data packets), the speed test and statistics records go straight to their servers, and
// a listener named in every proxy variable libcurl reads sees no connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/UploadFixture.h"
#include "support/xpConnectionCounter.h"
#include "support/xpTaskRecordOf.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadSliceTest.h"
#include "xpRESTfulSDK.h"

namespace {

constexpr int64_t kBlock = 524288;

// The variables libcurl consults for a proxy, and the exceptions that would hide a fault here.
const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                                       "all_proxy"};
const char* const kExceptionVariables[] = {"no_proxy", "NO_PROXY"};

class EnvironmentProxyTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    ASSERT_NE(listener_.port(), 0);
    for (const char* name : kProxyVariables) remember(name), setenv(name, listener_.url().c_str(), 1);
    for (const char* name : kExceptionVariables) remember(name), unsetenv(name);
    xpRESTfulSDKPrv::sharedInstance()->setHTTPProxy("", 0, "", "");
  }
  void TearDown() override {
    UploadFixture::TearDown();
    for (const auto& entry : saved_) {
      if (entry.second.first) {
        setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
      } else {
        unsetenv(entry.first.c_str());
      }
    }
  }
  void remember(const char* name) {
    const char* value = std::getenv(name);
    saved_[name] = {value != nullptr, value != nullptr ? value : ""};
  }

  xpConnectionCounter listener_;
  std::map<std::string, std::pair<bool, std::string>> saved_;  // name -> (was set, value)
};

TEST_F(EnvironmentProxyTest, UploadsAndReportsIgnoreProxyVariables) {
  const size_t reportsBefore = server_->reportBodies().size();
  const std::string path = writeRandomFile("direct.bin", 2 * kBlock + 10, 5);
  const TestDelegate::TaskEvent event = waitFinal(startUpload(path));
  EXPECT_EQ(event.code, 0) << event.message;
  // A speed test (the upload sends one only when one is due); it measures the link.
  constexpr int64_t kNoMeasurement = -1;
  xpRESTfulSDKPrv::sharedInstance()->setTestSpeed(kNoMeasurement);
  xpUploadSliceTest speedTest(xpTestSliceParam{taskRecordOf(kUin)}, xpRESTfulSDKPrv::sharedInstance()->views());
  speedTest.postPacket();
  EXPECT_TRUE(delegate_->waitUntil(
      [&] { return xpRESTfulSDKPrv::sharedInstance()->getTestSpeed() != kNoMeasurement; }, kWait));
  EXPECT_GE(server_->requestCount(xpReferenceServer::Command::SpeedTest), 1u);

  std::string reserved, sha = "d1", serverIP = "127.0.0.1", url = "u", fileID = "f", name = "n";
  xpRESTfulSDK::sharedInstance()->reportUploadData(1, kUin, reserved, sha, serverIP, 0, false, 1,
                                                   2, 3, false, 0, url, fileID, name);
  // The task record and the host record both reach the report endpoint directly.
  EXPECT_TRUE(server_->waitForReports(reportsBefore + 2, kWait));
  EXPECT_EQ(listener_.count(), 0);
}

// The reverse: a proxy the host set is used even for a host that NO_PROXY exempts.
TEST_F(EnvironmentProxyTest, TheHostsProxyIgnoresNoProxyVariables) {
  for (const char* name : kExceptionVariables) setenv(name, "*", 1);
  xpConnectionCounter hostProxy;
  xpRESTfulSDKPrv::sharedInstance()->setHTTPProxy("127.0.0.1", hostProxy.port(), "", "");
  const TestDelegate::TaskEvent event =
      waitFinal(startUpload(writeRandomFile("proxied.bin", 1000, 6)));
  xpRESTfulSDKPrv::sharedInstance()->setHTTPProxy("", 0, "", "");
  EXPECT_NE(event.code, 0);  // the counter closes every connection
  EXPECT_GE(hostProxy.count(), 1);
  EXPECT_EQ(listener_.count(), 0);
}

}  // namespace
