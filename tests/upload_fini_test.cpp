// fini while uploads run: every task gets exactly one final callback. fini closes the upload
// transport for the rest of the process, so this file holds this one test.
#include <gtest/gtest.h>

#include "support/UploadFixture.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

namespace {

using Command = xpReferenceServer::Command;
using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;

class UploadFiniTest : public UploadFixture {};

TEST_F(UploadFiniTest, EveryTaskEndsOnceWhenTheLibraryStops) {
  // One task that is done before fini, three that are still sending.
  const std::string done = startUpload(writeRandomFile("done", 1000, 1));
  ASSERT_EQ(waitFinal(done).code, 0);

  server_->setDelayMs(50);
  std::vector<std::string> running;
  for (uint32_t i = 0; i < 3; ++i) {
    running.push_back(startUpload(writeRandomFile("run" + std::to_string(i), 24 * kBlock, 10 + i)));
  }
  ASSERT_TRUE(delegate_->waitUntil(
      [&]() { return server_->requestCount(Command::Data) >= 6; }, kWait));
  xpRESTfulSDK::sharedInstance()->fini();
  for (const std::string& taskID : running) {
    SCOPED_TRACE(taskID);
    const Event event = waitFinal(taskID);
    EXPECT_TRUE(event.kind == Event::Stop || (event.kind == Event::Finish && event.code == 0));
  }
  ASSERT_TRUE(waitForEmptyRegistry());

  // A task made after fini cannot reach the server; it still ends exactly once.
  const std::string late = startUpload(writeRandomFile("late", 1000, 20));
  const Event event = waitFinal(late);
  EXPECT_EQ(event.kind, Event::Finish);
  EXPECT_NE(event.code, 0);
  ASSERT_TRUE(waitForEmptyRegistry());

  for (const std::string& taskID : running) EXPECT_EQ(delegate_->finals(taskID).size(), 1u);
  EXPECT_EQ(delegate_->finals(done).size(), 1u);
  EXPECT_EQ(delegate_->finals(late).size(), 1u);
}

}  // namespace
