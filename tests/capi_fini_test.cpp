// The C interface's fini while uploads run, and its calls before init. fini closes the upload
// transport for the rest of the process, and init cannot be undone, so they have their own
// executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CInterfaceFixture.h"
#include "xpupload.h"

namespace {

using Event = TestDelegate::TaskEvent;
using Command = xpReferenceServer::Command;
constexpr int64_t kBlock = XPUPLOAD_BLOCK_SIZE;

// Runs before any fixture has called init (gtest runs a file's tests in order; under ctest
// each test is a process of its own).
TEST(CInterfaceBeforeInit, WorkCallsSayNotInitializedAndTheRestIsHarmless) {
  xpupload_task_params p{};
  p.struct_size = sizeof p;
  char* id = nullptr;
  EXPECT_EQ(xpupload_create_task(&p, &id), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(id, nullptr);
  int64_t size = -1;
  EXPECT_EQ(xpupload_get_file_size("x", &size), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(size, 0);
  uint8_t* states = nullptr;
  size_t count = 0;
  EXPECT_EQ(xpupload_calc_sha("x", &states, &count), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(xpupload_start_calc_sha("x"), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(xpupload_set_ip_config("x", ""), XPUPLOAD_E_NO_CONFIG_PATH);
  EXPECT_EQ(xpupload_start_task("x"), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_is_test_upload_env(), 0);
}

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
