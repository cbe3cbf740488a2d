// CoreFixture: the base fixture of tests that drive the library's core (a process singleton
// shared by every test of one executable). SetUp gives the core a fresh TestDelegate;
// TearDown cancels the tasks made with createTask (stopTask; it does not call fini, which
// would stop the shared sessions for the rest of the executable), waits for every task to
// leave the registry and for serial queue 0 to drain, and fails the test if that takes long
// or if one of those tasks had more than one final callback (onTaskFinish / onTaskStop).
//
// Use from the test's thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestDelegate.h"

class CoreFixture : public ::testing::Test {
 protected:
  // Every wait of these tests; generous, since failing tests are the only ones that wait it out.
  static constexpr std::chrono::milliseconds kWait{10000};
  // Where SetUp points the upload and report hosts: a local port nobody listens on.
  static constexpr const char* kUnreachableLocalHost = "127.0.0.1:9";

  void SetUp() override;
  void TearDown() override;

  // init with the fixture's identity, configPath and a new TestDelegate; returns that delegate.
  std::shared_ptr<TestDelegate> initCore(const std::string& configPath = std::string());

  // createXpUploadTask with fixed host figures; registers checkKey with forbidInLogs.
  std::string createTask(const std::string& path, const std::vector<std::string>& sha,
                         const std::string& checkKey = "fixture-upload-key-7f3a9c");

  // A block state list of the right length for size bytes (entries are 20 arbitrary bytes).
  static std::vector<std::string> fakeShaList(int64_t size);

  // Keeps serial queue 0 busy from construction until release() (or destruction), so that
  // jobs posted meanwhile run back to back, before anything they cause. Bounded by kWait.
  class TaskQueueHold {
   public:
    TaskQueueHold();
    ~TaskQueueHold();
    void release();

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  // Waits until serial queue 0 has run every job posted before the call.
  static bool drainTaskQueue(std::chrono::milliseconds timeout = kWait);
  // Waits until the registry is empty and queue 0 has drained.
  static bool waitForEmptyRegistry(std::chrono::milliseconds timeout = kWait);

  std::shared_ptr<TestDelegate> delegate_;
  std::vector<std::string> createdTaskIDs_;
  TempDir dir_;
};
