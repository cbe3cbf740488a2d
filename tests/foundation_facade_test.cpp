// The exported facade: one instance for every caller, copies that act on the same core, and
// forwards that reach the core unchanged.
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/CoreFixture.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

namespace {

// Checks the exported facade against the core singleton behind it: what goes in through the facade
// or a copy of it is read back from the core or from another facade object. That state is shared
// by the whole process, so switches, proxy and host are set back after use.
TEST(Facade, RacingFirstCallsGetTheSameInstance) {
  constexpr int kThreads = 8;
  std::vector<xpRESTfulSDK*> seen(kThreads);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The threads wait at one gate, so that their first calls overlap as much as possible. Each
      // writes only its own slot of the vector.
      start.wait();
      seen[i] = xpRESTfulSDK::sharedInstance();
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

using FacadeTest = CoreFixture;

TEST_F(FacadeTest, CopyActsOnTheSameCore) {
  xpRESTfulSDK copy = *xpRESTfulSDK::sharedInstance();
  copy.setTestUploadEnv(true);
  EXPECT_TRUE(xpRESTfulSDK::sharedInstance()->isTestUploadEnv());
  xpRESTfulSDK::sharedInstance()->setTestUploadEnv(false);
  EXPECT_FALSE(copy.isTestUploadEnv());
}

TEST_F(FacadeTest, ForwardsReachTheCore) {
  xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  auto delegate = std::make_shared<TestDelegate>();
  sdk->init(dir_.path(), "facade-terminal", "facade-platform", "9.9", "facade-qua", true, 77,
            delegate);
  // The fixture's helpers work on delegate_, so it has to follow the delegate that was just
  // installed.
  delegate_ = delegate;
  EXPECT_EQ(core->getDelegate(), delegate);
  EXPECT_EQ(core->getTerminal(), "facade-terminal");
  EXPECT_EQ(core->getAppID(), 77u);

  sdk->setHTTPProxy("127.0.0.1", 3128, "facade-user", "facade-proxy-secret-4c1d");
  EXPECT_EQ(core->getProxyPassword(), "facade-proxy-secret-4c1d");
  sdk->setHTTPProxy("", 0, "", "");
  sdk->setNetType(RESTful::NET_ETHERNET);
  EXPECT_EQ(core->getNetType(), 2u);
  sdk->setEngLang(true);
  EXPECT_TRUE(core->isEngLang());
  sdk->setEngLang(false);
  sdk->setUploadHost("127.0.0.1:1");
  EXPECT_EQ(core->getUploadHost(), "127.0.0.1:1");
  sdk->setUploadHost("");

  const std::string path = dir_.writeFile("facade.bin", "12345");
  EXPECT_EQ(sdk->getFileSize(path), 5);
  // createTask is bypassed to go through the facade, so its bookkeeping is done by hand: the key
  // is forbidden in logs here, and the ID is added for cleanup below.
  TestDelegate::forbidInLogs("facade-key-e2b8a0");
  const std::string id = sdk->createXpUploadTask(1, path, "facade-key-e2b8a0", fakeShaList(5), "",
                                                 "127.0.0.1", 0, true, "", 0, 0, 0);
  createdTaskIDs_.push_back(id);
  // The true passed at creation must arrive as ftnType=1.
  EXPECT_EQ(delegate->countLogText("ftnType=1 taskID=" + id), 1u);
  sdk->stopTask(id);
  const auto final = delegate->waitForFinal(id, kWait);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->kind, TestDelegate::TaskEvent::Stop);
}

}  // namespace
