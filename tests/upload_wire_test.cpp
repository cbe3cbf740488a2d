// What the library puts on the wire and how it takes answers a well-behaved server never
// gives, against a scripted HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpSerialQueue.h"
#include "support/xpFakeViews.h"
#include "support/xpTaskOnCoreViews.h"
#include "support/CoreFixture.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadTask.h"

namespace {

using Event = TestDelegate::TaskEvent;
using Recorded = xpTestHttpServer::Recorded;
constexpr int64_t kBlock = 524288;

bool hasQuery(const Recorded& r, const std::string& pair) {
  return r.target.find("?" + pair + "&") != std::string::npos ||
         r.target.find("&" + pair + "&") != std::string::npos ||
         r.target.find("&" + pair) == r.target.size() - pair.size() - 1;
}

const std::string* part(const Recorded& r, const std::string& name) {
  for (const auto& p : r.parts) {
    if (p.name == name) return &p.content;
  }
  return nullptr;
}

class UploadWireTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    server_ = xpTestHttpServer::https();
    ASSERT_TRUE(server_);
    xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
    core->setUploadHost("127.0.0.1:" + std::to_string(server_->port()));
    core->setCAFile(xpTestTlsFiles::shared().caFile);
  }
  void TearDown() override {
    CoreFixture::TearDown();
    server_.reset();
  }

  // The server grants channel 1 at 0 and moves it on block by block; answers override
  // individual steps.
  void serveFileOf(int64_t size, std::function<std::string(int64_t offset)> dataAnswer = {},
                   std::string controlAnswer = std::string()) {
    server_->setHandler([=](const Recorded& r, httplib::Response& response) {
      std::string body = R"({"retcode": 0})";
      if (hasQuery(r, "cmd=247160")) {
        body = controlAnswer.empty()
                   ? R"({"retcode": 0, "ukeyid": "K", "uploadstate": 1, "channels": [{"id": 1, "offset": 0}]})"
                   : controlAnswer;
      } else if (hasQuery(r, "cmd=247161")) {
        const int64_t offset = xpJson::parseLenient(*part(r, "json"))["channel"]["offset"].int64Value();
        if (dataAnswer) {
          body = dataAnswer(offset);
        } else if (offset + kBlock >= size) {
          body = R"({"retcode": 0, "uploadstate": 2})";
        } else {
          body = R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 1, "offset": )" +
                 std::to_string(offset + kBlock) + "}}";
        }
      }
      response.set_content(body, "application/json");
    });
  }

  std::vector<Recorded> commands(const std::string& cmd) {
    std::vector<Recorded> out;
    for (const Recorded& r : server_->requests()) {
      if (hasQuery(r, "cmd=" + cmd)) out.push_back(r);
    }
    return out;
  }

  // The same with a task of the test's own, whose delayed jobs wait 100 ms instead of their
  // own (the waiting re-ask's 5 s among them).
  Event runWithShortDelays(const std::string& path, int64_t size) {
    const auto delay = std::chrono::milliseconds(100);
    const std::string taskID = "short-delays-" + std::to_string(++shortDelayTasks_);
    auto task = makeTaskOnCoreViews(
        4242, "short-delays-upload-key", path, fakeShaList(size), taskID,
        std::make_shared<xpShortDelayScheduler>(delay));
    task->startUpload();
    auto event = delegate_->waitForFinal(taskID, kWait);
    if (!event) {
      ADD_FAILURE() << "no final callback";
      return Event{};
    }
    return *event;
  }

  // Runs check on serial queue 0, where the task's state lives, and returns its answer.
  static bool onTaskQueue(std::function<bool()> check) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    sharedSerialQueues()[kTaskQueue].post([answer, check] { answer->set_value(check()); });
    if (result.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "queue 0 did not run the check";
      return false;
    }
    return result.get();
  }

  Event run(const std::string& path, int64_t size) {
    const std::string taskID = createTask(path, fakeShaList(size));
    xpRESTfulSDKPrv::sharedInstance()->startTask(taskID);
    auto event = delegate_->waitForFinal(taskID, kWait);
    if (!event) {
      ADD_FAILURE() << "no final callback";
      return Event{};
    }
    return *event;
  }

  std::unique_ptr<xpTestHttpServer> server_;
  int shortDelayTasks_ = 0;
};

TEST_F(UploadWireTest, SmallFileTravelsInsideTheControlPacket) {
  const struct {
    int64_t size;
    bool carried;
  } cases[] = {{kBlock - 1, true}, {kBlock, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir_.writeFileOfSize("small" + std::to_string(c.size), c.size);
    serveFileOf(c.size);
    const size_t before = commands("247160").size();
    ASSERT_EQ(run(path, c.size).code, 0);
    const Recorded control = commands("247160").at(before);
    ASSERT_EQ(control.parts.size(), c.carried ? 2u : 1u);
    EXPECT_EQ(control.parts[0].name, "jsoncreate");
    EXPECT_TRUE(control.parts[0].filename.empty());
    if (c.carried) {
      EXPECT_EQ(control.parts[1].name, "data");
      EXPECT_EQ(control.parts[1].content, TempDir::patternBytes(0, static_cast<size_t>(c.size)));
    }
    EXPECT_EQ(control.headers.find("Content-Type")->second.rfind("multipart/form-data", 0), 0u);
  }
}

TEST_F(UploadWireTest, DataPacketsCarryExactlyTheirStretch) {
  const int64_t size = 1000000;
  const std::string path = dir_.writeFileOfSize("stretch", size);
  serveFileOf(size);
  ASSERT_EQ(run(path, size).code, 0);
  const std::vector<Recorded> data = commands("247161");
  ASSERT_EQ(data.size(), 2u);
  for (const Recorded& r : data) {
    const xpJson json = xpJson::parseLenient(*part(r, "json"));
    const int64_t offset = json["channel"]["offset"].int64Value();
    SCOPED_TRACE(offset);
    EXPECT_EQ(json["channel"]["id"].int64Value(), 1);
    EXPECT_EQ(json["ukeyid"].stringValue(), "K");
    EXPECT_EQ(json["ftntoken"].stringValue(), "16777343");  // 127.0.0.1
    const size_t expected = offset == 0 ? kBlock : static_cast<size_t>(size - kBlock);
    EXPECT_EQ(*part(r, "data"), TempDir::patternBytes(offset, expected));
    EXPECT_TRUE(hasQuery(r, "flag=1"));
  }
}

TEST_F(UploadWireTest, ChannelSentBeyondTheFileEndsTheTask) {
  const int64_t size = 3 * kBlock;
  const std::string path = dir_.writeFileOfSize("beyond", size);
  const struct {
    const char* name;
    std::string control;
    std::function<std::string(int64_t)> data;
    size_t dataPackets;
  } cases[] = {
      {"granted at the file size",
       R"({"retcode": 0, "ukeyid": "K", "channels": [{"id": 1, "offset": 1572864}]})", {}, 0},
      {"sent on past the end", std::string(),
       [](int64_t) {
         return std::string(
             R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 1, "offset": 9999999}})");
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveFileOf(size, c.data, c.control);
    const size_t before = commands("247161").size();
    const Event event = run(path, size);
    EXPECT_EQ(event.code, 10008);
    ASSERT_TRUE(waitForEmptyRegistry());
    EXPECT_EQ(commands("247161").size() - before, c.dataPackets);
  }
}

TEST_F(UploadWireTest, ShortOrFailedReadsAreReadFailures) {
  const int64_t size = 3 * kBlock;
  const struct {
    const char* name;
    TestFile::Faults faults;
  } cases[] = {
      {"one byte short", [] { TestFile::Faults f; f.shortRead = true; f.fromBlock = 1; return f; }()},
      {"nothing delivered", [] { TestFile::Faults f; f.zeroRead = true; f.fromBlock = 1; return f; }()},
      {"read error", [] { TestFile::Faults f; f.readError = 5; f.fromBlock = 1; return f; }()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.writeFileOfSize("bad" + std::to_string(n++), size);
    delegate_->setFileFaults(path, c.faults);
    serveFileOf(size);
    const size_t before = commands("247161").size();
    const Event event = run(path, size);
    EXPECT_EQ(event.code, 10006);
    EXPECT_EQ(event.message, getErrorMessage(10006, false));
    ASSERT_TRUE(waitForEmptyRegistry());
    // Only the first block, which reads whole, went out.
    EXPECT_EQ(commands("247161").size() - before, 1u);
  }
}

// A server that answers every data packet with the same offset: the task ends with 10008
// after a bounded number of answers, and its progress never counts the block twice.
TEST_F(UploadWireTest, AServerStuckOnOneOffsetEndsTheTaskWith10008) {
  const int64_t size = 4 * kBlock;
  const std::string path = dir_.writeFileOfSize("stuck", size);
  serveFileOf(size, [](int64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for progress reports
    return std::string(R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 1, "offset": 0}})");
  });
  const size_t before = commands("247161").size();
  const Event event = run(path, size);
  EXPECT_EQ(event.code, 10008);
  EXPECT_EQ(event.message, getErrorMessage(10008, false));
  ASSERT_TRUE(waitForEmptyRegistry());
  const size_t sent = commands("247161").size() - before;
  EXPECT_GT(sent, size_t{xpUploadTask::kMaxAnswersWithoutGrowth});
  EXPECT_LE(sent, size_t{xpUploadTask::kMaxAnswersWithoutGrowth} + 2);
  for (const Event& e : delegate_->events()) {
    if (e.kind == Event::Progress && e.taskID == event.taskID) {
      EXPECT_LE(e.uploadedSize, kBlock);
    }
  }
}

// Answers that add nothing are counted in a row only: a server that asks for every block
// twice, over a file of more blocks than that count allows, still gets the whole file.
TEST_F(UploadWireTest, RepeatedBlocksSpreadOverALongUploadDoNotEndIt) {
  const int64_t blocks = xpUploadTask::kMaxAnswersWithoutGrowth + 2;
  const int64_t size = blocks * kBlock;
  const std::string path = dir_.writeFileOfSize("asked twice", size);
  auto seen = std::make_shared<std::map<int64_t, int>>();  // one channel: answers come in turn
  serveFileOf(size, [seen](int64_t offset) {
    const bool again = ++(*seen)[offset] == 1;
    if (!again && offset + kBlock >= size) return std::string(R"({"retcode": 0, "uploadstate": 2})");
    return R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 1, "offset": )" +
           std::to_string(again ? offset : offset + kBlock) + "}}";
  });
  const size_t before = commands("247161").size();
  const Event event = run(path, size);
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(commands("247161").size() - before, static_cast<size_t>(2 * blocks));
}

// A server may ask for a block again: the upload still completes.
TEST_F(UploadWireTest, AServerThatAsksForABlockAgainStillCompletes) {
  const int64_t size = 3 * kBlock;
  const std::string path = dir_.writeFileOfSize("rewind", size);
  auto rewound = std::make_shared<std::atomic<bool>>(false);
  // Blocks 0 and 1, then block 0 once more, then block 2.
  serveFileOf(size, [rewound](int64_t offset) {
    int64_t next = 0;
    if (offset == 0) next = rewound->load() ? 2 * kBlock : kBlock;
    if (offset == kBlock) rewound->store(true);
    if (offset == 2 * kBlock) return std::string(R"({"retcode": 0, "uploadstate": 2})");
    return R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 1, "offset": )" +
           std::to_string(next) + "}}";
  });
  const size_t before = commands("247161").size();
  EXPECT_EQ(run(path, size).code, 0);
  EXPECT_EQ(commands("247161").size() - before, 4u);  // 0, 1, 0 again, 2
}

// A server that answers every data packet with "wait for the other channels" while nothing
// else is in flight: the task asks again with a fresh control packet after the waiting
// delay, within the control packet's retries, and then ends with 10008.
TEST_F(UploadWireTest, EveryChannelWaitingIsAskedAgainThenGivenUp) {
  const int64_t size = 3 * kBlock;
  const std::string path = dir_.writeFileOfSize("waiting", size);
  serveFileOf(size, [](int64_t) { return std::string(R"({"retcode": 0, "uploadstate": 3})"); });
  const size_t before = commands("247160").size();
  const Event event = runWithShortDelays(path, size);
  EXPECT_EQ(event.code, 10008);
  EXPECT_EQ(event.message, getErrorMessage(10008, false));
  EXPECT_EQ(commands("247160").size() - before, 3u);  // the first and two more
}

// The same, with a server where another upload completed the file meanwhile: the fresh
// control packet finds it complete and the task ends with success.
TEST_F(UploadWireTest, EveryChannelWaitingAsksAgainAndFindsTheFileComplete) {
  const int64_t size = 3 * kBlock;
  const std::string path = dir_.writeFileOfSize("completed elsewhere", size);
  auto controls = std::make_shared<std::atomic<int>>(0);
  server_->setHandler([controls](const Recorded& r, httplib::Response& response) {
    std::string body = R"({"retcode": 0})";
    if (hasQuery(r, "cmd=247160")) {
      body = ++*controls == 1
                 ? R"({"retcode": 0, "ukeyid": "K", "uploadstate": 1, "channels": [{"id": 1, "offset": 0}]})"
                 : R"({"retcode": 0, "ukeyid": "K", "uploadstate": 2})";
    } else if (hasQuery(r, "cmd=247161")) {
      body = R"({"retcode": 0, "uploadstate": 3})";
    }
    response.set_content(body, "application/json");
  });
  const Event event = runWithShortDelays(path, size);
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(controls->load(), 2);
}

// Waiting channels are asked about again only after a full delay without news: a grant that
// arrives while every channel waits (the add-channel answer, late) starts the delay afresh.
TEST_F(UploadWireTest, NewsWhileEveryChannelWaitsPutsOffTheAskingAgain) {
  const int64_t size = 3 * kBlock;
  const std::string path = dir_.writeFileOfSize("news while waiting", size);
  // Delayed jobs wait until the test fires them, so the order of the events is the test's.
  auto scheduler = std::make_shared<xpFakeScheduler>();
  auto controls = std::make_shared<std::atomic<int>>(0);
  auto dataPackets = std::make_shared<std::atomic<int>>(0);
  server_->setHandler([scheduler, controls, dataPackets](const Recorded& r,
                                                         httplib::Response& response) {
    std::string body = R"({"retcode": 0, "uploadstate": 3})";  // every data packet waits
    if (hasQuery(r, "cmd=247160")) {
      body = ++*controls == 1
                 ? R"({"retcode": 0, "ukeyid": "K", "uploadstate": 1, "channels": [{"id": 1, "offset": 0}]})"
                 : R"({"retcode": 0, "ukeyid": "K", "uploadstate": 2})";
    } else if (hasQuery(r, "cmd=247162")) {
      // The news comes once channel 1 was told to wait and its delay runs.
      const auto until = std::chrono::steady_clock::now() + kWait;
      while (scheduler->pendingDelays().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      body = R"({"retcode": 0, "ukeyid": "K", "finalchannelcount": 2, "channels": [{"id": 2, "offset": 524288}]})";
    } else if (hasQuery(r, "cmd=247161")) {
      ++*dataPackets;
    }
    response.set_content(body, "application/json");
  });
  const std::string taskID = "held-delays-news";
  auto task = makeTaskOnCoreViews(4242, "held-delays-upload-key", path, fakeShaList(size),
                                  taskID, scheduler);
  task->startUpload();
  // Channel 2, granted by the news, was told to wait as well: nothing is in flight.
  ASSERT_TRUE(delegate_->waitUntil([&] { return dataPackets->load() >= 2; }, kWait));
  ASSERT_TRUE(delegate_->waitUntil(
      [&] { return !onTaskQueue([&] { return task->hasDataInFlight(); }); }, kWait));
  ASSERT_EQ(scheduler->pendingDelays(),
            std::vector<std::chrono::milliseconds>{xpUploadTask::kWaitingReaskDelay});

  EXPECT_EQ(scheduler->fire(), 1u);  // the delay armed before the news ends
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(controls->load(), 1) << "asked again too early";
  ASSERT_EQ(scheduler->pendingDelays(),
            std::vector<std::chrono::milliseconds>{xpUploadTask::kWaitingReaskDelay});

  EXPECT_EQ(scheduler->fire(), 1u);  // a full delay without news
  const auto event = delegate_->waitForFinal(taskID, kWait);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->code, 0) << event->message;
  EXPECT_EQ(controls->load(), 2);
}

}  // namespace
