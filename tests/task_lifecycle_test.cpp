// How an upload task starts, retries and ends, seen from outside: an ended task leaves no
// request of its own running, its final callback comes on serial queue 0 while it is still
// registered, a second start sends nothing, a due speed test goes out before the control
// packet, and a refused packet goes again with the same stretch on the same channel.
// Against a scripted HTTPS server on 127.0.0.1 whose answers can be held back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/xpJson.h"
#include "common/xpSerialQueue.h"
#include "support/CoreFixture.h"
#include "support/xpFakeViews.h"
#include "support/xpTaskOnCoreViews.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadThreadPool.h"

namespace {

using Event = TestDelegate::TaskEvent;
using Recorded = xpTestHttpServer::Recorded;
constexpr int64_t kBlock = 524288;
constexpr int kRemovedCode = 100110;  // a request the library aborted itself

xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }

bool isCommand(const Recorded& r, const std::string& cmd) {
  return r.target.find("cmd=" + cmd) != std::string::npos;
}

// The value of one query parameter of a recorded request ("" when absent).
std::string queryValue(const Recorded& r, const std::string& name) {
  const size_t q = r.target.find('?');
  if (q == std::string::npos) return std::string();
  const std::string query = "&" + r.target.substr(q + 1) + "&";
  const size_t at = query.find("&" + name + "=");
  if (at == std::string::npos) return std::string();
  const size_t from = at + name.size() + 2;
  return query.substr(from, query.find('&', from) - from);
}

std::string dataPart(const Recorded& r, const std::string& name = "data") {
  for (const auto& p : r.parts) {
    if (p.name == name) return p.content;
  }
  return std::string();
}

xpJson dataJson(const Recorded& r) { return xpJson::parseLenient(dataPart(r, "json")); }

int64_t dataOffset(const Recorded& r) { return dataJson(r)["channel"]["offset"].int64Value(); }

std::string grantOf(std::initializer_list<int64_t> offsets) {
  std::string channels;
  int64_t id = 1;
  for (int64_t offset : offsets) {
    if (!channels.empty()) channels += ", ";
    channels += R"({"id": )" + std::to_string(id++) + R"(, "offset": )" + std::to_string(offset) + "}";
  }
  return R"({"retcode": 0, "ukeyid": "K", "uploadstate": 1, "channels": [)" + channels + "]}";
}

// Holds the pool's dispatch for its lifetime: slices enqueued meanwhile stay queued.
class PausedPool {
 public:
  PausedPool() { xpUploadThreadPool::sharedInstance()->pauseDispatch(); }
  ~PausedPool() { xpUploadThreadPool::sharedInstance()->resumeDispatch(); }
};

class TaskLifecycleTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    server_ = xpTestHttpServer::https();
    ASSERT_TRUE(server_);
    core()->setUploadHost("127.0.0.1:" + std::to_string(server_->port()));
    core()->setCAFile(xpTestTlsFiles::shared().caFile);
  }
  void TearDown() override {
    CoreFixture::TearDown();
    server_->release();
    server_.reset();
  }

  // Answers the control packet with control; data packets with data(offset), or hold them
  // until the server is released when data is empty. Speed tests get an empty answer.
  void serve(const std::string& control, std::function<std::string(int64_t)> data = {}) {
    // Handlers reach the server through its own pointer: while TearDown destroys it, server_ is
    // already empty, and a handler may still be starting then.
    xpTestHttpServer* const server = server_.get();
    server->setHandler([this, server, control, data](const Recorded& r,
                                                     httplib::Response& response) {
      std::string body = "{}";
      if (isCommand(r, "247160")) {
        body = control;
      } else if (isCommand(r, "247161")) {
        if (!data) server->stallUntilReleased();
        body = data ? data(dataOffset(r)) : R"({"retcode": 0, "uploadstate": 2})";
      }
      response.set_content(body, "application/json");
    });
  }

  size_t countCommand(const std::string& cmd) {
    size_t n = 0;
    for (const Recorded& r : server_->requests()) n += isCommand(r, cmd) ? 1 : 0;
    return n;
  }

  // Log lines of requests that ended because the library aborted them.
  size_t abortedRequests() { return delegate_->countLogText("retCode != 0 :" + std::to_string(kRemovedCode)); }

  std::string startFile(const std::string& name, int64_t size) {
    const std::string taskID = createTask(dir_.writeFileOfSize(name, size), fakeShaList(size));
    core()->startTask(taskID);
    return taskID;
  }

  std::unique_ptr<xpTestHttpServer> server_;
};

// Requests the server holds stay open until the library gives up on them; an ended task must
// abort its own at once instead of leaving them on the three shared connections.
TEST_F(TaskLifecycleTest, StopAbortsTheRequestsInFlight) {
  serve(grantOf({0, kBlock, 2 * kBlock}));
  const std::string taskID = startFile("stopped", 6 * kBlock);
  ASSERT_TRUE(delegate_->waitUntil([&] { return countCommand("247161") == 3; }, kWait));
  const size_t abortedBefore = abortedRequests();
  core()->stopTask(taskID);
  const auto final = delegate_->waitForFinal(taskID, kWait);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->kind, Event::Stop);
  EXPECT_TRUE(delegate_->waitUntil([&] { return abortedRequests() - abortedBefore == 3; }, kWait))
      << abortedRequests() - abortedBefore << " of 3 held requests aborted";
  // A stop drops every slice with an "xpTask.expired" line at level 1, as any drop but the
  // one after a success does.
  size_t dropLines = 0;
  for (const auto& line : delegate_->logs()) {
    if (line.format != "xpTask.expired=%d") continue;
    ++dropLines;
    EXPECT_EQ(line.level, 1) << line.text;
  }
  EXPECT_GE(dropLines, 4u);  // the control slice and the three data slices (and a speed test)
}

TEST_F(TaskLifecycleTest, FailureAbortsTheOtherChannelsRequests) {
  // Channel 1 is refused every time; channel 2's packet is held.
  serve(grantOf({0, kBlock}), [server = server_.get()](int64_t offset) {
    if (offset != 0) server->stallUntilReleased();
    return std::string(R"({"retcode": 200500, "retmsg": "no"})");
  });
  const size_t abortedBefore = abortedRequests();
  const std::string taskID = startFile("failing", 4 * kBlock);
  const auto final = delegate_->waitForFinal(taskID, kWait);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->kind, Event::Finish);
  EXPECT_EQ(final->code, 200500);
  EXPECT_TRUE(delegate_->waitUntil([&] { return abortedRequests() - abortedBefore == 1; }, kWait))
      << "the held packet of channel 2 was not aborted";
}

// The host relies on every task callback coming from one thread, in order; and while it is
// being told, the task is still there (it leaves the registry right afterwards, in that job).
TEST_F(TaskLifecycleTest, FinalCallbackComesOnTheTaskQueueBeforeRemoval) {
  std::thread::id queueThread;
  sharedSerialQueues()[kTaskQueue].post([&] { queueThread = std::this_thread::get_id(); });
  ASSERT_TRUE(drainTaskQueue());

  const struct {
    const char* name;
    std::string control;
    bool stop;
    Event::Kind kind;
    int code;
  } cases[] = {
      {"file complete", R"({"retcode": 0, "ukeyid": "K", "uploadstate": 2})", false, Event::Finish, 0},
      {"refused", R"({"retcode": 40003, "retmsg": "no"})", false, Event::Finish, 40003},
      {"stopped", grantOf({0}), true, Event::Stop, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::thread::id calledOn;
    size_t registered = 0;
    delegate_->setOnFinal([&](const Event&) {
      std::lock_guard<std::mutex> guard(lock);
      calledOn = std::this_thread::get_id();
      registered = core()->registeredTaskCount();
    });
    serve(c.control);
    const std::string taskID = startFile("final" + std::to_string(n++), 2 * kBlock);
    if (c.stop) {
      ASSERT_TRUE(delegate_->waitUntil([&] { return countCommand("247161") >= 1; }, kWait));
      core()->stopTask(taskID);
    }
    const auto final = delegate_->waitForFinal(taskID, kWait);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->kind, c.kind);
    EXPECT_EQ(final->code, c.code);
    ASSERT_TRUE(waitForEmptyRegistry());
    delegate_->setOnFinal(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(calledOn, queueThread);
    EXPECT_EQ(registered, 1u);
  }
}

TEST_F(TaskLifecycleTest, SecondStartSendsNothing) {
  (void)core()->isSpeedTestDue();  // moves the mark: no speed test in the first batch
  xpUploadThreadPool* pool = xpUploadThreadPool::sharedInstance();
  const std::string taskID = createTask(dir_.writeFileOfSize("twice", 2 * kBlock), fakeShaList(2 * kBlock));
  {
    PausedPool paused;
    const size_t queuedBefore = pool->queuedCount();
    core()->startTask(taskID);
    core()->startTask(taskID);
    ASSERT_TRUE(drainTaskQueue());
    EXPECT_EQ(pool->queuedCount() - queuedBefore, 1u);  // one control slice
    EXPECT_EQ(delegate_->countLogText("error status=1"), 1u);
    core()->stopTask(taskID);
    ASSERT_TRUE(waitForEmptyRegistry());
  }
}

TEST_F(TaskLifecycleTest, DueSpeedTestIsPostedBeforeTheControlPacket) {
  // A task of the test's own whose speed record says a test is due.
  auto speed = std::make_shared<xpFakeSpeedRecord>();
  speed->due = true;
  serve(R"({"retcode": 0, "ukeyid": "K", "uploadstate": 2})");
  const std::string taskID = "speed-test-due";
  const std::string path = dir_.writeFileOfSize("speed", 2 * kBlock);
  auto task = makeTaskOnCoreViews(4242, "speed-test-due-key", path, fakeShaList(2 * kBlock), taskID,
                                  nullptr, speed);
  task->startUpload();
  const auto final = delegate_->waitForFinal(taskID, kWait);
  ASSERT_TRUE(final);
  ASSERT_TRUE(server_->waitForRequests(2, kWait));
  std::string testReq, controlReq;
  for (const Recorded& r : server_->requests()) {
    if (queryValue(r, "method") == "uploadspeed") testReq = queryValue(r, "reqid");
    if (isCommand(r, "247160")) controlReq = queryValue(r, "reqid");
  }
  ASSERT_FALSE(testReq.empty());
  ASSERT_FALSE(controlReq.empty());
  // The pool posts in enqueue order, and logs each slice it takes.
  std::vector<std::string> taken;
  for (const auto& line : delegate_->logs()) {
    if (line.format == "dequeue task->reqID=%d") taken.push_back(line.text.substr(line.text.find('=') + 1));
  }
  const auto testAt = std::find(taken.begin(), taken.end(), testReq);
  const auto controlAt = std::find(taken.begin(), taken.end(), controlReq);
  ASSERT_NE(testAt, taken.end());
  ASSERT_NE(controlAt, taken.end());
  EXPECT_LT(testAt - taken.begin(), controlAt - taken.begin());
}

// The speed test measures the link for the core, not for the task it went out with: a small
// file whose control answer comes first (the file travels inside the control packet) ends
// with success while the test still waits for its answer, and the test runs to its end.
TEST_F(TaskLifecycleTest, ASpeedTestOutlivesTheSmallFileThatFinishedFirst) {
  // A task of the test's own whose speed record says a test is due.
  constexpr int64_t kUnmeasured = 7;  // no answer time gives this figure
  auto speed = std::make_shared<xpFakeSpeedRecord>();
  speed->due = true;
  speed->testSpeed = kUnmeasured;
  xpTestHttpServer* const server = server_.get();
  server->setHandler([server](const Recorded& r, httplib::Response& response) {
    // The speed test's answer waits until the test has seen the task end.
    if (queryValue(r, "method") == "uploadspeed") server->stallUntilReleased();
    const char* body = isCommand(r, "247160") ? R"({"retcode": 0, "ukeyid": "K", "uploadstate": 2})" : "{}";
    response.set_content(body, "application/json");
  });
  const std::string taskID = "speed-test-outlives";
  auto task =
      makeTaskOnCoreViews(4242, "speed-test-outlives-key", dir_.writeFileOfSize("small", 1000),
                          fakeShaList(1000), taskID, nullptr, speed);
  task->startUpload();
  const auto final = delegate_->waitForFinal(taskID, kWait);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->code, 0);
  task.reset();  // gone, as the registry would have let it go
  ASSERT_TRUE(drainTaskQueue());
  server_->release();
  ASSERT_TRUE(delegate_->waitUntil(
      [&] {
        return speed->getTestSpeed() != kUnmeasured ||
               delegate_->countLogText("speed test not measured") != 0;
      },
      kWait));
  EXPECT_NE(speed->getTestSpeed(), kUnmeasured)
      << delegate_->countLogText("speed test not measured: code=100110") << " aborted";
  const auto requests = server_->requests();
  const auto test = std::find_if(requests.begin(), requests.end(), [](const Recorded& r) {
    return queryValue(r, "method") == "uploadspeed";
  });
  ASSERT_NE(test, requests.end());
  const std::string body = dataPart(*test);
  EXPECT_EQ(body.size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(body.find_first_not_of('0'), std::string::npos) << "a byte other than 48 in the body";
}

// "flowstate" is a signed 32-bit number: -1 is a flow state like any other, not an answer
// to refuse. The upload goes through on its first control packet, and the host's progress
// figures carry the -1 the server sent.
TEST_F(TaskLifecycleTest, ANegativeFlowStateReachesTheHostAsSent) {
  serve(R"({"retcode": 0, "ukeyid": "K", "uploadstate": 1, "flowstate": -1, "channels": [{"id": 1, "offset": 0}]})",
        [](int64_t offset) {
          return std::string(offset == 0 ? R"({"retcode": 0, "uploadstate": 1, "flowstate": -1, "channel": {"id": 1, "offset": 524288}})"
                                         : R"({"retcode": 0, "uploadstate": 2})");
        });
  // Held to 1 MiB/s, each packet takes long enough for progress reports (200 ms apart).
  core()->setUploadRateLimit(1 << 20);
  const std::string taskID = startFile("negative-flow", 2 * kBlock);
  const auto final = delegate_->waitForFinal(taskID, kWait);
  core()->setUploadRateLimit(0);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->code, 0) << final->message;
  EXPECT_EQ(countCommand("247160"), 1u);
  std::set<int> flowStates;
  for (const Event& e : delegate_->events()) {
    if (e.kind == Event::Progress && e.taskID == taskID) flowStates.insert(e.flowState);
  }
  EXPECT_EQ(flowStates, std::set<int>{-1});
}

// A job or an answer that finds its task gone is an error unless the task ended with
// success first: the finish job ("exception!!!") logs at level 1 for a task let go
// unfinished and at level 2 after a success, and so does the cancel job ("weak_this.expired()";
// after a success: UploadTest.LateAnswersAndJobsAfterSuccessesLogNoErrorLine).
TEST_F(TaskLifecycleTest, WhatFindsItsTaskGoneIsAnErrorUnlessTheTaskSucceeded) {
  const struct {
    const char* name;
    bool succeeded;
    int level;
  } cases[] = {{"let go unfinished", false, 1}, {"ended with success", true, 2}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.writeFileOfSize("gone" + std::to_string(n), 1000);
    auto task = makeTaskOnCoreViews(1, "gone-key", path, fakeShaList(1000),
                                    "gone-" + std::to_string(n++), nullptr);
    const std::weak_ptr<xpUploadTask> weak = task;
    const auto endedWell = std::make_shared<std::atomic<bool>>(c.succeeded);
    const size_t logsBefore = delegate_->logs().size();
    {
      // The jobs wait behind the hold until the task is gone.
      TaskQueueHold hold;
      if (!c.succeeded) task->cancelUpload();
      xpUploadTask::notifyTaskFinish(*xpRESTfulSDKPrv::sharedInstance()->views().runtime, weak, 0,
                                     5, "m", "d", "s", endedWell);
      task.reset();
    }
    ASSERT_TRUE(drainTaskQueue());
    std::map<std::string, int> levels;
    const auto logs = delegate_->logs();
    for (size_t i = logsBefore; i < logs.size(); ++i) {
      if (logs[i].format == "weak_this.expired()" || logs[i].format == "exception!!!")
        levels[logs[i].format] = logs[i].level;
    }
    std::map<std::string, int> expected{{"exception!!!", c.level}};
    if (!c.succeeded) expected["weak_this.expired()"] = 1;
    EXPECT_EQ(levels, expected);
  }
}

// Each data packet carries the ex of the answer that named its stretch; a refused packet
// goes again on its own channel with the same stretch and no ex.
TEST_F(TaskLifecycleTest, DataPacketsFollowTheirAnswersAndRetriesKeepTheirStretch) {
  const int64_t size = 2 * kBlock + 1000;  // the last block is short
  auto attempts = std::make_shared<std::atomic<int>>(0);
  auto lastOnes = std::make_shared<std::atomic<int>>(0);  // the file is complete after both
  serve(R"({"retcode": 0, "ukeyid": "K", "ex": "granted", "uploadstate": 1, "channels": [{"id": 1, "offset": 0}, {"id": 2, "offset": 1048576}]})",
        [attempts, lastOnes](int64_t offset) {
          if (offset == 0) {
            return std::string(
                R"({"retcode": 0, "uploadstate": 1, "ex": "answered", "channel": {"id": 1, "offset": 524288}})");
          }
          if (offset == 2 * kBlock && ++*attempts == 1) {
            return std::string(R"({"retcode": 200500, "retmsg": "again"})");
          }
          return std::string(++*lastOnes == 2 ? R"({"retcode": 0, "uploadstate": 2})"
                                              : R"({"retcode": 0, "uploadstate": 3})");
        });
  const std::string taskID = startFile("retried", size);
  const auto final = delegate_->waitForFinal(taskID, kWait);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->code, 0);
  ASSERT_TRUE(waitForEmptyRegistry());

  struct Sent {
    int64_t offset, channel;
    std::string ex;
    size_t bytes;
    bool operator==(const Sent& o) const {
      return offset == o.offset && channel == o.channel && ex == o.ex && bytes == o.bytes;
    }
  };
  std::vector<Sent> sent;
  for (const Recorded& r : server_->requests()) {
    if (!isCommand(r, "247161")) continue;
    const xpJson json = dataJson(r);
    sent.push_back({json["channel"]["offset"].int64Value(), json["channel"]["id"].int64Value(),
                    json["ex"].stringValue(), dataPart(r).size()});
  }
  // Channel 2's packets in order; channel 1's may come between them.
  const std::vector<Sent> expected = {{0, 1, "granted", kBlock},
                                      {kBlock, 1, "answered", kBlock},
                                      {2 * kBlock, 2, "granted", 1000},
                                      {2 * kBlock, 2, "", 1000}};
  ASSERT_EQ(sent.size(), expected.size());
  for (const Sent& e : expected) {
    SCOPED_TRACE(e.offset);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), e), 1);
  }
}

}  // namespace
