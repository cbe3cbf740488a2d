/*
 * Drives the shared core singleton for one test at a time: setup installs a new recording delegate
 * and local hosts, and teardown stops the created tasks, waits for them to go, then checks what
 * the delegate counted. Task ids collect in createdTaskIDs_, which ties createTask to those
 * checks. The queue helpers post a job to the serial queue kTaskQueue and learn from it that the
 * queue has got that far. The waits written here have a time limit, so a stuck queue shows up as a
 * failed test, not a hang.
 */
#include "support/CoreFixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/xpSerialQueue.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

constexpr std::chrono::milliseconds CoreFixture::kWait;

void CoreFixture::SetUp() {
  delegate_ = initCore();
  // Tasks of these tests may start real requests: keep them on this machine (the discard
  // port, where nothing listens) instead of resolving the default hosts.
  xpRESTfulSDKPrv::sharedInstance()->setUploadHost(kUnreachableLocalHost);
  xpRESTfulSDKPrv::sharedInstance()->setReportHost(kUnreachableLocalHost);
}

void CoreFixture::TearDown() {
  for (const std::string& id : createdTaskIDs_) xpRESTfulSDKPrv::sharedInstance()->stopTask(id);
  // The checks below come after this wait, since a task that is still ending could yet hand back a
  // file or send a final callback.
  EXPECT_TRUE(waitForEmptyRegistry()) << "tasks still registered after fini";
  // Every file object the library opened is closed before it is handed back.
  EXPECT_EQ(delegate_->filesDestroyedOpen(), 0) << "a file handed back without closeFile";
  // No task ends twice. At most one, not exactly one: a test that calls initCore again sends
  // the finals of its earlier tasks to a delegate delegate_ no longer points at.
  for (const std::string& id : createdTaskIDs_) EXPECT_LE(delegate_->finals(id).size(), 1u) << id;
}

std::shared_ptr<TestDelegate> CoreFixture::initCore(const std::string& configPath) {
  auto delegate = std::make_shared<TestDelegate>();
  xpRESTfulSDKPrv::sharedInstance()->init(configPath, "test-terminal", "linux-test", "1.0.0",
                                          "test-qua", false, 1234, delegate);
  delegate_ = delegate;
  return delegate;
}

std::string CoreFixture::createTask(const std::string& path, const std::vector<std::string>& sha,
                                    const std::string& checkKey) {
  // Registered before the task exists, so log lines written while it is being created are checked
  // too.
  TestDelegate::forbidInLogs(checkKey);
  std::string id = xpRESTfulSDKPrv::sharedInstance()->createXpUploadTask(
      4242, path, checkKey, sha, "reserved", "127.0.0.1", 0, false, "ex-text", 1, 2, 3);
  createdTaskIDs_.push_back(id);
  return id;
}

std::vector<std::string> CoreFixture::fakeShaList(int64_t size) {
  // Rounds up to whole 512 KiB blocks, with one block for an empty file: 524288 bytes give 1,
  // 524289 give 2.
  const int64_t blocks = size <= 0 ? 1 : (size + 524287) / 524288;
  std::vector<std::string> list;
  for (int64_t i = 0; i < blocks; ++i) list.push_back(std::string(20, static_cast<char>('a' + i % 26)));
  return list;
}

struct CoreFixture::TaskQueueHold::State {
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
};

CoreFixture::TaskQueueHold::TaskQueueHold() : state_(std::make_shared<State>()) {
  // The job holds its own share of the state, because it may still be waking up after the
  // TaskQueueHold is destroyed.
  auto state = state_;
  sharedSerialQueues()[kTaskQueue].post([state] {
    std::unique_lock<std::mutex> lock(state->lock);
    state->holding = true;
    state->changed.notify_all();
    state->changed.wait_for(lock, kWait, [&] { return state->released; });
  });
  std::unique_lock<std::mutex> lock(state_->lock);
  state_->changed.wait_for(lock, kWait, [&] { return state_->holding; });
}

CoreFixture::TaskQueueHold::~TaskQueueHold() { release(); }

void CoreFixture::TaskQueueHold::release() {
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->released = true;
  state_->changed.notify_all();
}

bool CoreFixture::drainTaskQueue(std::chrono::milliseconds timeout) {
  // Shared with the job rather than kept on the stack: after a timeout this function returns, and
  // the job may still run later.
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  sharedSerialQueues()[kTaskQueue].post([state, done] {
    std::lock_guard<std::mutex> lock(state->first);
    *done = true;
    state->second.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->first);
  return state->second.wait_for(lock, timeout, [&] { return *done; });
}

bool CoreFixture::waitForEmptyRegistry(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (xpRESTfulSDKPrv::sharedInstance()->registeredTaskCount() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The drain gets what is left of the same deadline, but at least 1 ms: 0.4 ms left would
  // otherwise be cut to 0.
  const auto left = deadline - std::chrono::steady_clock::now();
  return drainTaskQueue(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                 std::chrono::milliseconds(1)));
}
