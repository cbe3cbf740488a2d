// fini: every registered task ends with exactly one final callback, whatever state it was in.
// fini also stops the shared sessions for the rest of the process, so it has its own executable.
#include <gtest/gtest.h>

#include "common/xpErrorMessages.h"
#include "support/CoreFixture.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using FiniTest = CoreFixture;

TEST_F(FiniTest, EveryRegisteredTaskGetsExactlyOneFinalCallback) {
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  std::vector<std::string> idle, startedUnusable, startedUsable, cancelled;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "file" + std::to_string(i);
    const std::string usable = dir_.writeFile(name + ".bin", "bytes of " + name);
    idle.push_back(createTask(usable, fakeShaList(12)));
    startedUsable.push_back(createTask(usable, fakeShaList(12)));
    startedUnusable.push_back(createTask(dir_.filePath(name + ".absent"), fakeShaList(1)));
    cancelled.push_back(createTask(usable, fakeShaList(12)));
  }
  for (const auto& id : startedUsable) core->startTask(id);
  for (const auto& id : startedUnusable) core->startTask(id);
  for (const auto& id : cancelled) core->stopTask(id);
  core->fini();
  ASSERT_TRUE(waitForEmptyRegistry());

  auto expectOne = [&](const std::vector<std::string>& ids, const char* group) {
    for (const auto& id : ids) {
      SCOPED_TRACE(std::string(group) + " " + id);
      EXPECT_EQ(delegate_->finals(id).size(), 1u);
    }
  };
  expectOne(idle, "idle");
  expectOne(startedUsable, "started");
  expectOne(startedUnusable, "unusable");
  expectOne(cancelled, "cancelled");
  for (const auto& id : idle) EXPECT_EQ(delegate_->finals(id)[0].kind, TestDelegate::TaskEvent::Stop);
  for (const auto& id : cancelled) EXPECT_EQ(delegate_->finals(id)[0].kind, TestDelegate::TaskEvent::Stop);
  // Started before fini: their start job ran first and ended them.
  for (const auto& id : startedUnusable) {
    const auto finals = delegate_->finals(id);
    EXPECT_EQ(finals[0].kind, TestDelegate::TaskEvent::Finish);
    EXPECT_EQ(finals[0].code, 10006);
    EXPECT_EQ(finals[0].message, kOpenFileFailedMessage);
  }
  EXPECT_EQ(delegate_->filesCreated(), delegate_->filesDestroyed());
}

TEST_F(FiniTest, FiniWithoutTasksReturnsAndMayBeRepeated) {
  xpRESTfulSDKPrv::sharedInstance()->fini();
  xpRESTfulSDKPrv::sharedInstance()->fini();
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_TRUE(delegate_->events().empty());
}

}  // namespace
