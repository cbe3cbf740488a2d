// Log lines carry the Windows thread id (GetCurrentThreadId, what Process Explorer and a
// debugger show), written in decimal, for host threads and library threads alike.
#include <windows.h>

#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/CoreFixture.h"
#include "xpRESTfulSDK.h"

namespace {

class WindowsThreadIdTest : public CoreFixture {};

TEST_F(WindowsThreadIdTest, HostThreadsLogTheirOwnWindowsThreadId) {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  std::set<std::string> expected;
  auto logFromThisThread = [&] {
    sdk->startTask("{\"fileID\": \"no such task\", \"seq\": 0}");  // logs one ERROR line
    return std::to_string(GetCurrentThreadId());
  };
  expected.insert(logFromThisThread());
  std::thread other([&] { expected.insert(logFromThisThread()); });
  other.join();
  ASSERT_EQ(expected.size(), 2u);

  std::set<std::string> seen;
  for (const auto& line : delegate_->logs()) {
    if (line.format == "exception! task not found,taskID=%s") seen.insert(line.threadId);
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
