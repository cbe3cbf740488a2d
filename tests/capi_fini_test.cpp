// The C interface's fini while uploads run. fini closes the upload transport for the rest of
// the process, so this file holds this one test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CInterfaceFixture.h"
#include "xpupload.h"

namespace {

using Event = TestDelegate::TaskEvent;
using Command = xpReferenceServer::Command;
constexpr int64_t kBlock = XPUPLOAD_BLOCK_SIZE;

using CInterfaceFiniTest = CInterfaceFixture;

TEST_F(CInterfaceFiniTest, EveryUploadInFlightEndsOnceAndFiniReturnsAtOnce) {
  // 256 KiB/s for 36 MiB: none of them can end on its own within the waits below.
  ASSERT_EQ(xpupload_set_upload_rate_limit(256 << 10), XPUPLOAD_OK);
  std::vector<std::string> running;
  for (uint32_t i = 0; i < 3; ++i) {
    running.push_back(cStart(writeRandomFile("run" + std::to_string(i), 24 * kBlock, 80 + i)));
  }
  ASSERT_TRUE(delegate_->waitUntil(
      [&]() { return server_->requestCount(Command::Data) >= 3; }, kWait));
  ASSERT_EQ(xpupload_fini(), XPUPLOAD_OK);
  for (const std::string& taskID : running) {
    SCOPED_TRACE(taskID);
    const auto event = delegate_->waitForFinal(taskID, kWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, Event::Stop);
  }
  ASSERT_TRUE(waitForEmptyRegistry());
  ASSERT_TRUE(drainTaskQueue());
  for (const std::string& taskID : running) EXPECT_EQ(delegate_->finals(taskID).size(), 1u);
  EXPECT_EQ(delegate_->filesCreated(), delegate_->filesDestroyed());
  EXPECT_EQ(xpupload_fini(), XPUPLOAD_OK);  // again: nothing left to do
}

}  // namespace
