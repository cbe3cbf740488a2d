// The common helpers: message tables, serial queues, log names and thread ids, the clock hook.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/xpClock.h"
#include "common/xpErrorMessages.h"
#include "common/xpLog.h"
#include "common/xpSerialQueue.h"
#include "support/PollUntil.h"
#include "support/xpFakeViews.h"

namespace {

// Upper bound for each blocking wait below: a job that is lost or stuck fails an assertion after
// ten seconds instead of hanging the test program.
constexpr auto kWait = std::chrono::seconds(10);

// The second argument picks the language: false gives Chinese, true English. Code 0 gives an empty
// text in both, while a code without an entry gets the busy text, even 200200, which lies between
// listed codes.
TEST(ErrorMessages, TableTextsInBothLanguagesAndFallbacks) {
  struct Case {
    int32_t code;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {0, "", ""},
      {100005, "无法解析代理", "Couldn't resolve proxy"},
      {100006, "无法解析域名", "Couldn't resolve host"},
      {100007, "无法连接到服务器", "Failed to connect to host or proxy"},
      {100028, "操作超时", "Operation timeout"},
      {100035, "建立安全连接失败", "A problem occurred somewhere in the SSL/TLS handshake"},
      {100056, "接收数据失败", "Failure with receiving network data"},
      {200306, "切换代理", "Switch Proxy"},
      {200400, "请求失败", "Bad Request"},
      {200403, "禁止访问", "Forbidden"},
      {200404, "无法连接服务器", "Not Found"},
      {200500, "服务器内部错误", "Internal Server Error"},
      {10006, "读取上传数据失败", "read data failed"},
      {10007, "通道数据异常", "channel data error"},
      {10008, "通道数据异常", "channel data error"},
      {10009, "通道校验出错", "channel check error"},
      // Not in the table: the fallback of each language.
      {100110, "服务繁忙", "server is busy"},
      {10010, "服务繁忙", "server is busy"},
      {-789, "服务繁忙", "server is busy"},
      {200200, "服务繁忙", "server is busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(getErrorMessage(c.code, false), c.chinese);
    EXPECT_EQ(getErrorMessage(c.code, true), c.english);
  }
}

// The code itself is put in brackets before the text, except for 0, which stays empty. This set is
// separate from the table above: 100028 has its own timeout text there, but here it is outside the
// set and, being at least 100, becomes "(100028)业务错误".
TEST(ErrorMessages, BracketedSetAndGenericTexts) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      {10001, "(10001)等待失败"},
      {10002, "(10002)传输超时"},
      {10003, "(10003)数据异常"},
      {10004, "(10004)发送未完成"},
      {10005, "(10005)未获取返回数据"},
      {10006, "(10006)读取上传数据失败"},
      {10007, "(10007)通道数据异常"},
      {10008, "(10008)通道数据异常"},
      {10009, "(10009)通道校验出错"},
      {10030, "(10030)后台返回数据为空"},
      {20007, "(20007)无法连接服务器"},
      {20056, "(20056)接收数据失败"},
      // Outside the set: business text from 100 up, network text below (negatives included).
      {10010, "(10010)业务错误"},
      {100, "(100)业务错误"},
      {99, "(99)网络错误,请检查网络"},
      {56, "(56)网络错误,请检查网络"},
      {-5, "(-5)网络错误,请检查网络"},
      {-789, "(-789)网络错误,请检查网络"},
      {100028, "(100028)业务错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(formatErrorMessage(c.code), c.text);
  }
}

// The comparison is byte for byte, so punctuation counts: this text has a full-width comma,
// whereas the network text above has an ASCII one.
TEST(ErrorMessages, OpenFileFailedMessageIsFixedChinese) {
  EXPECT_STREQ(kOpenFileFailedMessage, "打开文件失败，请检查本地文件");
}

// Signals when destroyed: tells whether a job was destroyed (and whether it ran).
struct DestroyProbe {
  // The promise is borrowed and must outlive the probe. Jobs hold the probe through a shared_ptr,
  // so copying a job copies only the pointer and the promise is set once, when the last copy goes;
  // a second set_value would throw inside the destructor.
  explicit DestroyProbe(std::promise<void>* p) : onDestroy(p) {}
  ~DestroyProbe() {
    if (onDestroy != nullptr) onDestroy->set_value();
  }
  std::promise<void>* onDestroy;
};

TEST(SerialQueue, RunsJobsInPostingOrderOneAtATime) {
  xpSerialQueue queue;
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) {
    // Everything is captured by reference except i, which changes with the loop and must be copied
    // so that each job records its own number.
    queue.post([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means another job is
      // still between here and the matching fetch_sub.
      if (running.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(i);
      }
      running.fetch_sub(1);
      // Only the job posted last signals. If it overtook others, the size or order checks below
      // would fail.
      if (i == kJobs - 1) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  std::lock_guard<std::mutex> guard(lock);
  // Must stop the test on a mismatch, since the loop below indexes order up to kJobs.
  ASSERT_EQ(order.size(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, JobPostingToItsOwnQueueRunsAfterItWithoutDeadlock) {
  xpSerialQueue queue;
  std::mutex lock;
  std::vector<std::string> order;
  std::promise<void> done;
  auto record = [&](const char* what) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(what);
  };
  queue.post([&] {
    record("first begins");
    // The inner post has to return before its job runs: the queue is still busy with the outer
    // job, so "first ends" is recorded in between. An implementation that ran the job inline, or
    // waited for it, would break the order or never finish.
    queue.post([&] {
      record("posted from first");
      done.set_value();
    });
    record("first ends");
  });
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(order, (std::vector<std::string>{"first begins", "first ends", "posted from first"}));
}

// Delayed jobs wait their time without holding up the queue, then run in order of due time.
TEST(SerialQueue, DelayedJobsRunAfterTheirDelayInDueOrder) {
  xpSerialQueue queue;
  std::mutex lock;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> ran;
  std::promise<void> done;
  auto record = [&](const char* what) {
    std::lock_guard<std::mutex> guard(lock);
    ran.emplace_back(what, std::chrono::steady_clock::now());
    if (ran.size() == 3) done.set_value();
  };
  // Taken before the jobs are posted, so the measured time can't come out shorter than the delay
  // asked for.
  const auto start = std::chrono::steady_clock::now();
  // The longest delay is posted first and the undelayed job last, so posting order is the exact
  // reverse of the expected order and can't pass by chance.
  queue.postAfter(std::chrono::milliseconds(300), [&] { record("late"); });
  queue.postAfter(std::chrono::milliseconds(100), [&] { record("soon"); });
  queue.post([&] { record("now"); });
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, "now");
  EXPECT_EQ(ran[1].first, "soon");
  EXPECT_EQ(ran[2].first, "late");
  // Only lower bounds are checked, because a loaded machine may run a delayed job well after its
  // due time.
  EXPECT_GE(ran[1].second - start, std::chrono::milliseconds(100));
  EXPECT_GE(ran[2].second - start, std::chrono::milliseconds(300));
}

TEST(SerialQueue, TeardownDestroysWaitingJobsUnrunAndDiscardsLaterPosts) {
  auto queue = std::make_unique<xpSerialQueue>();
  std::promise<void> firstRunning, releaseFirst, waitingDestroyed, lateDestroyed;
  std::atomic<bool> waitingRan{false}, lateRan{false};
  std::shared_future<void> release = releaseFirst.get_future().share();

  // The job needs the plain pointer: unique_ptr::reset replaces its stored pointer before it
  // deletes the queue, so going through queue during teardown would not reach the object.
  xpSerialQueue* raw = queue.get();
  queue->post([&, raw, release] {
    firstRunning.set_value();
    // Keeps the queue busy until the test lets go. The limit lets the job end even if an assertion
    // returns from the test before releaseFirst is set.
    release.wait_for(kWait);
    // Teardown has begun by now (the waiting job is gone): this post must be discarded.
    auto probe = std::make_shared<DestroyProbe>(&lateDestroyed);
    // The probe is shared by this job's local variable and the posted lambda. lateDestroyed is
    // therefore set only after both are gone, which shows that the queue did not keep the lambda.
    raw->post([probe, &lateRan] { lateRan = true; });
  });
  {
    // The inner scope drops the test's own reference at once. The waiting job is then the sole
    // owner, and its destruction is what sets waitingDestroyed.
    auto probe = std::make_shared<DestroyProbe>(&waitingDestroyed);
    queue->post([probe, &waitingRan] { waitingRan = true; });
  }
  // Teardown may start only once the first job runs; before that, the job could itself be
  // discarded as a waiting one.
  ASSERT_EQ(firstRunning.get_future().wait_for(kWait), std::future_status::ready);

  // The reset needs a thread of its own: a destructor that waits for the running job would block
  // this thread before it could set releaseFirst.
  std::thread destroyer([&] { queue.reset(); });
  // The waiting job is destroyed by the teardown while the first job still runs.
  ASSERT_EQ(waitingDestroyed.get_future().wait_for(kWait), std::future_status::ready);
  releaseFirst.set_value();
  ASSERT_EQ(lateDestroyed.get_future().wait_for(kWait), std::future_status::ready);
  // Join before the flags are read and before the locals that the jobs refer to leave scope.
  destroyer.join();
  EXPECT_FALSE(waitingRan);
  EXPECT_FALSE(lateRan);
}

// The thread waits for the earliest delayed job; teardown frees that job while the wait
// still refers to its due time. ASan sees the read if the wait keeps a reference to it.
TEST(SerialQueue, TeardownDuringTheWaitForADelayedJobDestroysItUnrun) {
  auto queue = std::make_unique<xpSerialQueue>();
  std::promise<void> idle, delayedDestroyed;
  std::atomic<bool> delayedRan{false};
  {
    auto probe = std::make_shared<DestroyProbe>(&delayedDestroyed);
    // An hour is far beyond kWait, so within the test's limits only teardown can end this job.
    queue->postAfter(std::chrono::hours(1), [probe, &delayedRan] { delayedRan = true; });
  }
  queue->post([&] { idle.set_value(); });
  ASSERT_EQ(idle.get_future().wait_for(kWait), std::future_status::ready);
  // The teardown comes once the thread waits for the delayed job's due time.
  ASSERT_TRUE(pollUntil([&] { return queue->isWaitingForDelayedJob(); }, kWait));
  queue.reset();
  // A zero timeout only looks at the state: the job must already be destroyed when reset returns,
  // not some time later.
  EXPECT_EQ(delayedDestroyed.get_future().wait_for(std::chrono::seconds(0)),
            std::future_status::ready);
  EXPECT_FALSE(delayedRan);
}

TEST(SerialQueue, SharedSetIsBuiltOnceForRacingCallers) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Each thread writes its own slot and the joins come before the reads, so no lock is needed. The
  // array size in this type must agree with the seven queues walked below.
  std::vector<std::array<xpSerialQueue, 7>*> seen(kThreads);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All threads wait on one future, so their calls to sharedSerialQueues start close together
      // and can race to build the set.
      start.wait();
      seen[i] = &sharedSerialQueues();
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);

  // Every one of the seven queues runs jobs.
  for (size_t q = 0; q < 7; ++q) {
    SCOPED_TRACE(q);
    std::promise<void> ran;
    sharedSerialQueues()[q].post([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kWait), std::future_status::ready);
  }
}

TEST(LogHelpers, LevelNames) {
  EXPECT_STREQ(xpLogLevelName(kLogError), "RSSDKOG_ERROR");
  EXPECT_STREQ(xpLogLevelName(kLogInfo), "RSSDKOG_INFO");
  EXPECT_STREQ(xpLogLevelName(kLogDev), "RSSDKOG_DEV");
}

TEST(LogHelpers, ThreadIdIsTheCallingThreadsOsId) {
  std::string mine, other;
  std::string mineExpected, otherExpected;
  std::thread t([&] {
    other = xpCurrentThreadIdText();
    // The kernel is asked directly, on the same thread, as an independent source for the expected
    // number.
    otherExpected = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  });
  mine = xpCurrentThreadIdText();
  mineExpected = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  t.join();
  EXPECT_EQ(mine, mineExpected);
  EXPECT_EQ(other, otherExpected);
  EXPECT_NE(mine, other);
}

// The id is looked up once per thread; a child made by fork() runs under a new id, which
// its lines must carry, not the parent thread's.
TEST(LogHelpers, ThreadIdInAForkedChildIsTheChildsOwn) {
  // This call comes before the fork on purpose: the parent thread's id has then been looked up,
  // and the child inherits that state. Without it the child would do a first lookup and the test
  // would prove nothing.
  const std::string parent = xpCurrentThreadIdText();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sends its result as one byte, since a failed expectation would be recorded only in
  // its own copy of the test state. It leaves through _exit, which skips exit handlers and the
  // rest of the test program.
  if (child == 0) {
    const std::string own = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    const bool ownId = xpCurrentThreadIdText() == own;
    const char verdict = ownId ? 'y' : 'n';
    (void)!::write(fds[1], &verdict, 1);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Stays '?' if the child dies without writing. The parent has closed its own write end, so the
  // read then returns 0 instead of blocking.
  char verdict = '?';
  EXPECT_EQ(::read(fds[0], &verdict, 1), 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(verdict, 'y');
  EXPECT_EQ(xpCurrentThreadIdText(), parent);
}

// The return type, specifiers, parameters, trailing const and template bindings are dropped, while
// class scope and template arguments in the name stay. Lambdas end in "::operator ()" with a
// space, whichever compiler wrote the text; a plain function object's "operator()" has none.
TEST(LogHelpers, QualifiedFunctionNameFromCompilerText) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
  const Case cases[] = {
      // GCC
      {"void xpUploadTask::cancelUpload()", "xpUploadTask::cancelUpload"},
      {"static void xpUploadTask::notifyTaskFinish(std::weak_ptr<xpUploadTask>, int64_t, int)",
       "xpUploadTask::notifyTaskFinish"},
      {"std::vector<std::__cxx11::basic_string<char> > xpRESTfulSDKPrv::calcSHA(const "
       "std::string&)",
       "xpRESTfulSDKPrv::calcSHA"},
      {"const char* mcpw::Session::name() const", "mcpw::Session::name"},
      {"xpUploadTask::xpUploadTask(int64_t, const std::string&)", "xpUploadTask::xpUploadTask"},
      {"xpUploadTask::~xpUploadTask()", "xpUploadTask::~xpUploadTask"},
      {"xpUploadTask::startUpload()::<lambda()>",
       "xpUploadTask::startUpload::<lambda()>::operator ()"},
      {"xpUploadTask::startUpload()::<lambda(int)>::<lambda()>",
       "xpUploadTask::startUpload::<lambda(int)>::<lambda()>::operator ()"},
      {"void xpQueue<T>::post(T) [with T = int]", "xpQueue<T>::post"},
      {"static T* xpUploadSingleton<T>::sharedInstance() [with T = xpRESTfulSDK]",
       "xpUploadSingleton<T>::sharedInstance"},
      {"void freeFunction()", "freeFunction"},
      // clang
      {"auto xpUploadTask::startUpload()::(anonymous class)::operator()() const",
       "xpUploadTask::startUpload::<lambda>::operator ()"},
      {"const char *mcpw::Session::name() const", "mcpw::Session::name"},
      {"void xpQueue<int>::post(T) [T = int]", "xpQueue<int>::post"},
      // A function object's own call operator is not a lambda.
      {"void xpFunctor::operator()() const", "xpFunctor::operator()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pretty);
    EXPECT_EQ(xpQualifiedFunctionName(c.pretty), c.expected);
  }
}

struct NamedByCompiler {
  std::string method() { return xpQualifiedFunctionName(__PRETTY_FUNCTION__); }
  std::string lambda() {
    // The macro names the function it stands in, so it has to be inside the lambda body to yield
    // the lambda's name.
    return [] { return xpQualifiedFunctionName(__PRETTY_FUNCTION__); }();
  }
};

TEST(LogHelpers, QualifiedFunctionNameOfThisCompiler) {
  NamedByCompiler named;
  EXPECT_EQ(named.method(), "{anonymous}::NamedByCompiler::method");
  const std::string lambda = named.lambda();
  // rfind with position 0 tests for a prefix. Only the start and the end are compared because the
  // middle depends on the compiler, "<lambda()>" or "<lambda>" in the table above.
  EXPECT_EQ(lambda.rfind("{anonymous}::NamedByCompiler::lambda::<lambda", 0), 0u) << lambda;
  const std::string tail = "::operator ()";
  // Without this guard a short name would make the subtraction below wrap around, and substr would
  // throw.
  ASSERT_GT(lambda.size(), tail.size());
  EXPECT_EQ(lambda.substr(lambda.size() - tail.size()), tail) << lambda;
}

TEST(Clock, WholeSecondsRoundDownOnEitherSideOfTheEpoch) {
  xpFakeClock clock(1700000000123);
  EXPECT_EQ(clock.nowSeconds(), 1700000000);
  clock.setMs(-1);
  // Integer division would truncate -1 ms to second 0, but rounding down gives -1. Exactly -1000
  // ms is still -1, and one millisecond earlier is already -2.
  EXPECT_EQ(clock.nowSeconds(), -1);
  clock.setMs(-1000);
  EXPECT_EQ(clock.nowSeconds(), -1);
  clock.setMs(-1001);
  EXPECT_EQ(clock.nowSeconds(), -2);
}

TEST(Clock, TheSystemClockReadsTheWallClock) {
  using namespace std::chrono;
  const auto wallMs = [] {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  // The clock is read between two direct readings and must lie within them, which needs no
  // tolerance as long as the system time is not set back meanwhile.
  const int64_t before = wallMs();
  const int64_t now = xpClock::system()->nowMs();
  const int64_t after = wallMs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_EQ(xpClock::system().get(), xpClock::system().get()) << "one clock for the process";
}

}  // namespace
