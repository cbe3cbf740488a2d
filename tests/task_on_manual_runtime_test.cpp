// A task's whole upload on a runtime that runs nothing on its own (xpManualRuntime): the test
// thread runs the task's jobs, posts its slices as the pool's worker would and answers each
// request with the server's JSON, so every step happens here, in order, with no library
// thread and no sleep. What the host hears (progress, the final callback) and the statistics
// record the task sends are read at the far end: the test delegate and the runtime's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpSerialQueue.h"
#include "support/BlockStateOracle.h"
#include "support/TempDir.h"
#include "support/TestDelegate.h"
#include "support/xpFakeViews.h"
#include "support/xpManualRuntime.h"
#include "xpImpl/xpFileHasher.h"
#include "xpImpl/xpUploadSliceBase.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadTaskParam.h"

namespace {

using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;
constexpr int64_t kUin = 5150;
constexpr const char* kUploadHost = "upload.manual.example:8443";
constexpr const char* kReportHost = "report.manual.example:9443";
// Each answer comes this long after the one before, on the runtime's clock: more than the
// 200 ms that must pass between two progress callbacks.
constexpr int64_t kAnswerGapMs = 250;
// The host's values of the task, each unlike the others, read where they arrive.
constexpr const char* kCheckKey = "manual-key";
constexpr const char* kHostEx = "EX-HOST";
constexpr const char* kServerIP = "10.20.30.40";
constexpr const char* kServerToken = "673059850";  // 10 + 20*256 + 30*65536 + 40*16777216

// The threads of this process now (a sanitizer may add its own before the test starts).
int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::string field(const FormFields& fields, const std::string& name) {
  for (const auto& entry : fields) {
    if (entry.first == name) return entry.second;
  }
  return std::string();
}

std::string queryValue(const std::string& query, const std::string& name) {
  const std::string all = "&" + query;
  const size_t at = all.find("&" + name + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + name.size() + 2;
  return all.substr(start, all.find('&', start) - start);
}

// The bytes a request lends (a packet's file bytes).
std::string lentBytes(const xpSliceRequest& request) {
  std::string out;
  for (const auto& entry : request.lent) out.append(entry.second.data, entry.second.size);
  return out;
}

class TaskOnManualRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.host->setDelegate(delegate_);
    fake_.settings->change([](xpSettings& s) {
      s.uploadHost = kUploadHost;
      s.reportHost = kReportHost;
    });
  }
  void TearDown() override {
    // A task still running is cancelled the way the host would; its jobs run here too.
    if (task_) {
      task_->cancelUpload();
      runtime_->runJobs();
      task_.reset();
    }
  }

  xpCoreViews views() {
    xpCoreViews views = fake_.views();
    views.runtime = runtime_;
    return views;
  }

  void makeTask(int64_t size) {
    content_ = std::string(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 7 + 3) % 251);
    xpUploadTaskParam param;
    param.uin = kUin;
    param.url = dir_.writeFile("manual.bin", content_);
    param.checkKey = kCheckKey;
    // Each block its own state, so a table in the wrong order or a wrong last entry shows.
    for (int64_t at = 0; at < size; at += kBlock) {
      param.sha.push_back(std::string(20, static_cast<char>('A' + at / kBlock)));
    }
    param.serverIP = kServerIP;
    param.ftnType = true;
    param.taskID = kTaskID;
    param.sequence = 1;
    param.ex = kHostEx;
    param.ctlPacketDelay = 11;
    param.compressedDelay = 22;
    param.ackPacketDelay = 33;
    task_ = std::make_shared<xpUploadTask>(param, views());
  }

  // Runs jobs and posts slices until the task waits for an answer (or has nothing left).
  void settle() {
    while (runtime_->runJobs() + runtime_->postSlices() > 0) {
    }
  }

  // Answers request index after the gap, then lets the task act on it.
  void answer(size_t index, const std::string& body, int32_t code = 0) {
    runtime_->fakeClock().advanceMs(kAnswerGapMs);
    runtime_->answer(index, code, body);
    settle();
  }

  std::vector<Event> events() const { return delegate_->events(); }

  static constexpr const char* kTaskID = "{\"fileID\": \"manual.bin\", \"seq\": 1}";
  TempDir dir_;
  xpFakeViews fake_;
  std::shared_ptr<xpManualRuntime> runtime_ = std::make_shared<xpManualRuntime>();
  std::shared_ptr<TestDelegate> delegate_ = std::make_shared<TestDelegate>();
  std::shared_ptr<xpUploadTask> task_;
  std::string content_;
};

constexpr const char* kTwoChannels =
    R"({"retcode": 0, "uploadstate": 1, "flowstate": 0, "ukeyid": "UK-77", "ex": "EX-GRANT",)"
    R"( "uploadeddatalen": 0, "speedlimit": 0,)"
    R"( "channels": [{"id": 3, "offset": 0}, {"id": 5, "offset": 1048576}]})";

TEST_F(TaskOnManualRuntime, AWholeUploadRunsOnTheTestThreadInOrder) {
  const int threadsBefore = threadCount();
  ASSERT_GT(threadsBefore, 0);
  const int64_t size = 2 * kBlock + 1000;
  makeTask(size);
  const int64_t createdAt = runtime_->fakeClock().nowMs();
  task_->startUpload();
  settle();

  // The start job ran on queue 0 and sent the control packet, and nothing else.
  ASSERT_EQ(runtime_->requestCount(), 1u);
  for (int queue : runtime_->postedQueues()) EXPECT_EQ(queue, kTaskQueue);
  const xpSliceRequest& control = runtime_->request(0);
  EXPECT_EQ(runtime_->requestTaskID(0), kTaskID);
  EXPECT_EQ(control.url, std::string("https://") + kUploadHost + "/ftnup_v1/lumora");
  EXPECT_EQ(queryValue(control.query, "cmd"), "247160");
  EXPECT_EQ(queryValue(control.query, "uin"), std::to_string(kUin));
  EXPECT_EQ(queryValue(control.query, "filesize"), std::to_string(size));
  EXPECT_EQ(queryValue(control.query, "filesha"), std::string(20, 'C'));
  EXPECT_EQ(queryValue(control.query, "flag"), "0") << "an FTN upload";
  const xpJson controlJson = xpJson::parseLenient(field(control.form, "jsoncreate"));
  EXPECT_EQ(controlJson["uploadkey"].stringValue(), kCheckKey);
  EXPECT_EQ(controlJson["ex"].stringValue(), kHostEx);
  EXPECT_EQ(controlJson["ftntoken"].stringValue(), kServerToken);
  ASSERT_EQ(controlJson["blocks"].arrayItems().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const xpJson& block = controlJson["blocks"][i];
    EXPECT_EQ(block["sha"].stringValue(), std::string(20, static_cast<char>('A' + i)));
    EXPECT_EQ(block["offset"].int64Value(), static_cast<int64_t>(i) * kBlock);
  }
  EXPECT_TRUE(control.lent.empty()) << "a file of three blocks goes in data packets";

  // Two channels: one data packet each, at the channel's own offset, with its own ID.
  answer(0, kTwoChannels);
  ASSERT_EQ(runtime_->requestCount(), 3u);
  EXPECT_EQ(runtime_->leasesOut(), 2u);
  struct Expected {
    size_t request;
    int64_t channel, offset, bytes;
  };
  const Expected first[] = {{1, 3, 0, kBlock}, {2, 5, 2 * kBlock, 1000}};
  for (const auto& e : first) {
    SCOPED_TRACE("request " + std::to_string(e.request));
    const xpSliceRequest& data = runtime_->request(e.request);
    EXPECT_EQ(queryValue(data.query, "cmd"), "247161");
    EXPECT_EQ(queryValue(data.query, "uin"), std::to_string(kUin));
    EXPECT_EQ(queryValue(data.query, "flag"), "0");
    const xpJson json = xpJson::parseLenient(field(data.form, "json"));
    EXPECT_EQ(json["ftntoken"].stringValue(), kServerToken);
    EXPECT_EQ(json["channel"]["id"].int64Value(), e.channel);
    EXPECT_EQ(json["channel"]["offset"].int64Value(), e.offset);
    EXPECT_EQ(json["ukeyid"].stringValue(), "UK-77");
    EXPECT_EQ(json["ex"].stringValue(), "EX-GRANT");
    EXPECT_EQ(lentBytes(data),
              content_.substr(static_cast<size_t>(e.offset), static_cast<size_t>(e.bytes)));
  }

  // Channel 3 goes on to the second block; channel 5 waits for the others.
  answer(1, R"({"retcode": 0, "uploadstate": 1, "flowstate": 0, "ex": "EX-NEXT",)"
            R"( "channel": {"id": 3, "offset": 524288}})");
  ASSERT_EQ(runtime_->requestCount(), 4u);
  const xpSliceRequest& next = runtime_->request(3);
  const xpJson nextJson = xpJson::parseLenient(field(next.form, "json"));
  EXPECT_EQ(nextJson["channel"]["id"].int64Value(), 3);
  EXPECT_EQ(nextJson["channel"]["offset"].int64Value(), kBlock);
  EXPECT_EQ(nextJson["ex"].stringValue(), "EX-NEXT");
  EXPECT_EQ(lentBytes(next), content_.substr(kBlock, kBlock));
  answer(2, R"({"retcode": 0, "uploadstate": 3, "flowstate": 0})");
  EXPECT_EQ(runtime_->requestCount(), 4u) << "a waiting channel sends nothing more";
  EXPECT_TRUE(runtime_->pendingDelays().empty()) << "a channel is still busy: no re-ask timer";

  // The server holds the file.
  answer(3, R"({"retcode": 0, "uploadstate": 2, "flowstate": 0})");
  EXPECT_EQ(runtime_->requestCount(), 4u);
  EXPECT_EQ(runtime_->leasesOut(), 0u) << "every slice buffer came back";
  EXPECT_EQ(fake_.registry->deleted(), std::vector<std::string>{kTaskID});

  // The host heard the progress of the packets as they went out (the first figure, a window
  // of one sample with no speed yet, is not shown), then the end with 0.
  const std::vector<Event> heard = events();
  ASSERT_EQ(heard.size(), 3u);
  const int64_t uploaded[] = {kBlock + 1000, 2 * kBlock + 1000};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("progress " + std::to_string(i));
    EXPECT_EQ(heard[i].kind, Event::Progress);
    EXPECT_EQ(heard[i].taskID, kTaskID);
    EXPECT_EQ(heard[i].fileSize, size);
    EXPECT_EQ(heard[i].uploadedSize, uploaded[i]);
    EXPECT_GT(heard[i].speed, 10);
  }
  EXPECT_EQ(heard[2].kind, Event::Finish);
  EXPECT_EQ(heard[2].taskID, kTaskID);
  EXPECT_EQ(heard[2].code, 0);
  EXPECT_EQ(heard[2].message, "");

  // One statistics record, to the report host, on the runtime's clock.
  const auto records = runtime_->taskRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, kReportHost);
  const xpJson envelope = xpJson::parseLenient(records[0].second);
  EXPECT_EQ(envelope["count"].int64Value(), 1);
  const xpJson& record = envelope["data"][0];
  const int64_t delay = runtime_->fakeClock().nowMs() - createdAt;
  EXPECT_EQ(delay, 4 * kAnswerGapMs);
  EXPECT_EQ(record["t_action"].int64Value(), 2);
  EXPECT_EQ(record["t_err_code"].int64Value(), 0);
  EXPECT_EQ(record["t_uin"].int64Value(), kUin);
  EXPECT_EQ(record["t_server_ip"].stringValue(), kUploadHost);
  EXPECT_EQ(record["t_file_size"].int64Value(), size);
  EXPECT_EQ(record["t_total_size"].int64Value(), size);
  EXPECT_EQ(record["t_conn_num"].int64Value(), 2);
  EXPECT_EQ(record["t_total_delay"].int64Value(), delay);
  EXPECT_EQ(record["t_file_speed"].int64Value(), size / delay);
  EXPECT_EQ(record["t_ctl_packet_delay"].int64Value(), 11);
  EXPECT_EQ(record["t_compressed_delay"].int64Value(), 22);
  EXPECT_EQ(record["t_ack_packet_delay"].int64Value(), 33);
  EXPECT_EQ(fake_.batch->pendingRecords(), 1u) << "the record's line waits for the batch";
  task_.reset();
  EXPECT_EQ(threadCount(), threadsBefore) << "the upload started no thread";
}

// Failures end the task with the code the server gave, after the retries each packet has.
TEST_F(TaskOnManualRuntime, AFailureEndsTheTaskWithItsCode) {
  const struct {
    const char* name;
    const char* controlAnswer;  // for every control packet
    const char* dataAnswer;     // for every data packet
    int32_t code;
    bool messageFromTable;  // a refused control packet reaches the host without a text
    size_t controlRequests, dataRequests;
  } cases[] = {
      // Sent three times (two retries), then the host hears the refusal.
      {"control packet refused", R"({"retcode": -5012, "retmsg": "no such key"})", "", -5012, false,
       3, 0},
      // Each of the two channels' packets is sent three times; the third refusal of the
      // first ends the task, and the second's comes too late to change anything.
      {"data packets refused", kTwoChannels, R"({"retcode": -31002, "retmsg": "busy"})", -31002,
       true, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_ = std::make_shared<xpManualRuntime>();
    delegate_ = std::make_shared<TestDelegate>();
    fake_.host->setDelegate(delegate_);
    makeTask(3 * kBlock);
    task_->startUpload();
    settle();
    size_t controls = 0;
    size_t datas = 0;
    for (size_t i = 0; i < runtime_->requestCount(); ++i) {
      const bool control = queryValue(runtime_->request(i).query, "cmd") == "247160";
      ++(control ? controls : datas);
      answer(i, control ? c.controlAnswer : c.dataAnswer);
    }

    EXPECT_EQ(controls, c.controlRequests);
    EXPECT_EQ(datas, c.dataRequests);
    const std::vector<Event> heard = events();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().kind, Event::Finish);
    EXPECT_EQ(heard.back().code, c.code);
    EXPECT_EQ(heard.back().message, c.messageFromTable ? getErrorMessage(c.code, false) : "");
    EXPECT_EQ(delegate_->finals(kTaskID).size(), 1u);
    EXPECT_EQ(fake_.registry->deleted().back(), kTaskID);
    const auto records = runtime_->taskRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(xpJson::parseLenient(records[0].second)["data"][0]["t_err_code"].int64Value(),
              c.code);
    task_.reset();
    EXPECT_EQ(runtime_->leasesOut(), 0u);
  }
}

// The background hash is a job on queue 6 of the runtime: nothing happens until it runs.
TEST(HasherOnManualRuntime, ABackgroundHashWaitsForItsJobOnTheHashQueue) {
  TempDir dir;
  const std::string content = TempDir::patternBytes(3, 1000);
  const std::string path = dir.writeFile("hash.bin", content);
  xpFakeViews fake;
  auto delegate = std::make_shared<TestDelegate>();
  fake.host->setDelegate(delegate);
  auto runtime = std::make_shared<xpManualRuntime>();
  xpFileHasher hasher(fake.host, runtime);
  hasher.startCalcSHA(path);
  EXPECT_TRUE(delegate->shaFinishes().empty());
  EXPECT_EQ(runtime->postedQueues(), std::vector<int>{kHashQueue});
  EXPECT_EQ(runtime->runJobs(), 1u);
  const auto finishes = delegate->shaFinishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].fileID, path);
  EXPECT_EQ(finishes[0].errorCode, 0);
  EXPECT_EQ(finishes[0].shaList, blockStateOracle(content));
}

}  // namespace
