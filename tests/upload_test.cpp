// The library end to end against the reference server over HTTPS on 127.0.0.1: whole files
// of every awkward size, channel growth, instant uploads, resume, retries, failures, stop,
// progress and the path and language switches.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <openssl/evp.h>

#include "common/xpErrorMessages.h"
#include "support/xpFakeViews.h"
#include "support/xpTaskOnCoreViews.h"
#include "support/UploadFixture.h"
#include "support/xpServerTestClient.h"
#include "support/xpTinyProxy.h"
#include "xpImpl/xpMeasuredSpeed.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadTask.h"
#include "xpRESTfulSDK.h"

namespace {

using Command = xpReferenceServer::Command;
using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;
// The library's trace of each data packet it sends.
constexpr const char* kDataPackFormat = "data pack: uin=%lld, offset=%lld reqID=%d";

xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }

class UploadTest : public UploadFixture {
 protected:
  // Uploads a fresh random file and expects success with the server holding the same bytes.
  void uploadAndVerify(const std::string& name, int64_t size, uint32_t seed) {
    const std::string path = writeRandomFile(name, size, seed);
    const std::string taskID = startUpload(path);
    const Event event = waitFinal(taskID);
    EXPECT_EQ(event.kind, Event::Finish);
    EXPECT_EQ(event.code, 0) << event.message;
    EXPECT_EQ(event.message, "");
    const std::string digest = blockStates(path).back();
    EXPECT_EQ(server_->storedFileSha1(digest), fileSha1Hex(path));
    expectProgressSane(taskID, size);
  }

  // The progress reports of taskID name the file's size, never decrease and never pass it;
  // returns them.
  std::vector<Event> expectProgressSane(const std::string& taskID, int64_t size) {
    std::vector<Event> reports;
    int64_t last = 0;
    for (const Event& e : delegate_->events()) {
      if (e.kind != Event::Progress || e.taskID != taskID) continue;
      reports.push_back(e);
      EXPECT_EQ(e.fileSize, size);
      EXPECT_GE(e.uploadedSize, last);
      EXPECT_LE(e.uploadedSize, size);
      last = e.uploadedSize;
    }
    return reports;
  }

  // Distinct channel IDs the library sent data packets on (its "channelID =" trace).
  std::set<std::string> channelsUsed() {
    std::set<std::string> ids;
    for (const auto& line : delegate_->logs()) {
      if (line.format == "channelID =%lld sequence=%u" && line.level == 3) {
        ids.insert(line.text.substr(0, line.text.find(' ', 11)));
      }
    }
    return ids;
  }
};

TEST_F(UploadTest, EveryFileSizeArrivesWhole) {
  const int64_t sizes[] = {1,         kBlock - 1,     kBlock,          kBlock + 1,
                           3 * kBlock, 3 * kBlock + 1, 20 * 1024 * 1024 + 12345};
  uint32_t seed = 1;
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    uploadAndVerify("file" + std::to_string(size), size, seed++);
  }
}

// Level 1 is for failures: a host that collects error lines must see none from uploads that
// succeed, however they went (a small file inside the control packet with a speed test, a
// file over several channels, one the server already has).
TEST_F(UploadTest, SuccessfulUploadsLogNoErrorLine) {
  // The tasks' own speed record on a clock of the test's: its first check is due, so the
  // small file goes out with a speed test; the clock stands still, so the others go without.
  auto speed = std::make_shared<xpMeasuredSpeed>(std::make_shared<xpFakeClock>());
  const std::string small = writeRandomFile("small", 1000, 71);
  const std::string large = writeRandomFile("large", 5 * kBlock + 17, 72);
  int n = 0;
  for (const std::string& path : {small, large, large}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> sha = blockStates(path);
    const std::string key = server_->uploadKey(kUin, sha.back());
    TestDelegate::forbidInLogs(key);
    auto task = makeTaskOnCoreViews(kUin, key, path, sha, "no-error-" + std::to_string(n++),
                                    nullptr, speed);
    task->startUpload();
    const Event event = waitFinal(task->getTaskID());
    EXPECT_EQ(event.code, 0) << event.message;
  }
  // The speed test may still be on its way when the small file has ended.
  EXPECT_TRUE(delegate_->waitUntil(
      [this] { return server_->requestCount(Command::SpeedTest) != 0; }, kWait));
  EXPECT_EQ(server_->requestCount(Command::SpeedTest), 1u);
  ASSERT_TRUE(drainTaskQueue());
  for (const auto& line : delegate_->logs()) {
    EXPECT_NE(line.level, 1) << line.function << ": " << line.text;
  }
}

// What merely finds a task gone after it succeeded is the normal end of an upload, not a
// failure: many uploads at once, small files inside the control packet and files of several
// blocks, each with a speed test, and for every one of them a stop that reaches the task only
// after its end (the host stops, or calls fini, on hearing that the task finished), and for
// two of them an add-channel answer held at the server until their task has finished, which
// then fails (the way fini aborts the requests still in flight). Not one line at level 1.
TEST_F(UploadTest, LateAnswersAndJobsAfterSuccessesLogNoErrorLine) {
  constexpr int kHeldAnswers = 2;  // fewer than the session's three connections
  server_->addFault({Command::AddChannel, xpReferenceServer::FaultAction::Stall, 1, kHeldAnswers, 0});
  auto speed = std::make_shared<xpFakeSpeedRecord>();
  speed->due = true;  // every task's first batch carries a speed test
  const int64_t sizes[] = {1000,       3 * kBlock + 17, 200000,    kBlock,
                           kBlock - 1, 2 * kBlock,      77,        5 * kBlock + 1,
                           40000,      4 * kBlock - 1,  kBlock / 2, 3 * kBlock};
  int multiBlock = 0;
  std::mutex lock;
  std::map<std::string, std::shared_ptr<xpUploadTask>> running;  // guarded by lock
  // On its final callback a task is stopped (the job reaches it after its end) and let go, as
  // the core's registry lets go of it.
  delegate_->setOnFinal([&](const Event& e) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = running.find(e.taskID);
    if (it == running.end()) return;
    it->second->cancelUpload();
    running.erase(it);
  });
  std::vector<std::shared_ptr<xpUploadTask>> tasks;
  uint32_t seed = 5100;
  for (int64_t size : sizes) {
    multiBlock += size >= kBlock ? 1 : 0;
    const std::string path = writeRandomFile("late" + std::to_string(seed), size, seed);
    const std::vector<std::string> sha = blockStates(path);
    const std::string key = server_->uploadKey(kUin, sha.back());
    TestDelegate::forbidInLogs(key);
    tasks.push_back(makeTaskOnCoreViews(kUin, key, path, sha, "late-" + std::to_string(seed++),
                                        nullptr, speed));
  }
  ASSERT_GE(multiBlock, kHeldAnswers);
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& task : tasks) running[task->getTaskID()] = task;
  }
  std::vector<std::string> ids;
  for (const auto& task : tasks) ids.push_back(task->getTaskID());
  for (const auto& task : tasks) task->startUpload();
  tasks.clear();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const Event event = waitFinal(id);
    EXPECT_EQ(event.code, 0) << event.message;
  }
  // Ending the stalls fails the held add-channel requests of two finished tasks.
  server_->stop();
  EXPECT_TRUE(delegate_->waitUntil(
      [this] { return delegate_->countLogFormat("retCode != 0 :%d") >= kHeldAnswers; }, kWait));
  ASSERT_TRUE(drainTaskQueue());
  delegate_->setOnFinal(nullptr);

  // The late arrivals did happen, each logged once below error level.
  EXPECT_EQ(delegate_->countLogFormat("weak_this.expired()"), ids.size());
  EXPECT_GE(delegate_->countLogFormat("exception!!!"), static_cast<size_t>(kHeldAnswers));
  EXPECT_GE(server_->requestCount(Command::SpeedTest), 1u);
  for (const auto& line : delegate_->logs()) {
    EXPECT_NE(line.level, 1) << line.function << ": " << line.text;
  }
}

TEST_F(UploadTest, OneGrantedChannelGrowsToFour) {
  uploadAndVerify("grow", 16 * kBlock, 7);
  EXPECT_EQ(server_->requestCount(Command::AddChannel), 1u);
  EXPECT_EQ(channelsUsed().size(), 4u);
  // Every block went exactly once.
  for (const auto& entry : server_->dataPacketsPerOffset()) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(entry.second, 1);
  }
}

TEST_F(UploadTest, KnownFileUploadsInstantly) {
  const std::string path = writeRandomFile("twice", 3 * kBlock, 11);
  ASSERT_EQ(waitFinal(startUpload(path)).code, 0);
  const uint64_t dataBefore = server_->requestCount(Command::Data);
  const Event again = waitFinal(startUpload(path));
  EXPECT_EQ(again.kind, Event::Finish);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(server_->requestCount(Command::Data), dataBefore);
}

TEST_F(UploadTest, EmptyBlockListEndsAtStart) {
  const std::string path = writeRandomFile("nosha", 1000, 12);
  const std::string taskID = createUpload(path, {});
  core()->startTask(taskID);
  const Event event = waitFinal(taskID);
  EXPECT_EQ(event.code, 10006);
  EXPECT_EQ(event.message, kOpenFileFailedMessage);
  EXPECT_EQ(server_->requestCount(Command::Control), 0u);
}

TEST_F(UploadTest, ResumeAfterServerRestartSendsOnlyMissingBlocks) {
  constexpr int64_t kBlocks = 24;
  const std::string path = writeRandomFile("resume", kBlocks * kBlock, 13);
  const std::string digest = blockStates(path).back();
  server_->setDelayMs(40);
  const std::string first = startUpload(path);
  ASSERT_TRUE(delegate_->waitUntil(
      [&]() { return server_->verifiedBytes(kUin, digest) >= 6 * kBlock; }, kWait));
  core()->stopTask(first);
  ASSERT_EQ(waitFinal(first).kind, Event::Stop);
  ASSERT_TRUE(waitForEmptyRegistry());

  ASSERT_TRUE(restartServer());
  const int64_t held = server_->verifiedBytes(kUin, digest);
  ASSERT_GT(held, 0);
  ASSERT_LT(held, kBlocks * kBlock);
  const Event event = waitFinal(startUpload(path));
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(server_->storedFileSha1(digest), fileSha1Hex(path));
  EXPECT_EQ(static_cast<int64_t>(server_->requestCount(Command::Data)),
            kBlocks - held / kBlock);
}

TEST_F(UploadTest, RefusedDataPacketIsSentAgain) {
  // One block: a single data slice, so every refusal hits the same slice.
  server_->addFault({Command::Data, xpReferenceServer::FaultAction::Refuse, 1, 2, 200500});
  uploadAndVerify("retry", kBlock, 14);
  EXPECT_EQ(server_->requestCount(Command::Data), 3u);
}

TEST_F(UploadTest, ThirdRefusalEndsTheTaskWithItsCode) {
  server_->addFault({Command::Data, xpReferenceServer::FaultAction::Refuse, 1, 3, 200500});
  const std::string path = writeRandomFile("refused", kBlock, 15);
  const Event event = waitFinal(startUpload(path));
  EXPECT_EQ(event.kind, Event::Finish);
  EXPECT_EQ(event.code, 200500);
  EXPECT_EQ(event.message, getErrorMessage(200500, false));
  EXPECT_EQ(server_->requestCount(Command::Data), 3u);
}

TEST_F(UploadTest, AddChannelFailureSendsTheControlPacketAgain) {
  server_->addFault({Command::AddChannel, xpReferenceServer::FaultAction::Refuse, 1, 1, 40003});
  uploadAndVerify("addfail", 8 * kBlock, 16);
  EXPECT_EQ(server_->requestCount(Command::Control), 2u);
  EXPECT_EQ(server_->requestCount(Command::AddChannel), 1u);
}

TEST_F(UploadTest, NonJsonDataAnswersAreRetried) {
  server_->addFault({Command::Data, xpReferenceServer::FaultAction::NotJson, 1, 1});
  uploadAndVerify("notjson", 2 * kBlock, 17);
}

TEST_F(UploadTest, TransportFailureCarriesItsMessageInTheChosenLanguage) {
  // A port nobody listens on: every attempt is refused by the kernel.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  core()->setUploadHost("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

  const struct {
    bool english;
    const char* message;
  } cases[] = {{true, "Failed to connect to host or proxy"}, {false, "无法连接到服务器"}};
  uint32_t seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    core()->setEngLang(c.english);
    const Event event = waitFinal(startUpload(writeRandomFile("down", 1000, seed++)));
    EXPECT_EQ(event.code, 100007);
    EXPECT_EQ(event.message, c.message);
  }
  core()->setEngLang(false);
}

TEST_F(UploadTest, UntrustedServerCertificateFails) {
  core()->setCAFile("");  // the system store does not know the test's CA
  const Event event = waitFinal(startUpload(writeRandomFile("untrusted", 1000, 22)));
  EXPECT_GT(event.code, 100000);
  EXPECT_LT(event.code, 200000);
  EXPECT_EQ(server_->requestCount(Command::Control), 0u);
}

TEST_F(UploadTest, TestPathSwitch) {
  const std::string path = writeRandomFile("testpath", 2 * kBlock, 23);
  const std::string digest = blockStates(path).back();
  core()->setTestUploadEnv(true);
  const Event event = waitFinal(startUpload(path));
  core()->setTestUploadEnv(false);
  EXPECT_EQ(event.code, 0);
  EXPECT_EQ(server_->pathUsedFor(digest), xpReferenceServer::kPathTest);

  const std::string other = writeRandomFile("v1path", 2 * kBlock, 24);
  EXPECT_EQ(waitFinal(startUpload(other)).code, 0);
  EXPECT_EQ(server_->pathUsedFor(blockStates(other).back()), xpReferenceServer::kPathV1);
}

TEST_F(UploadTest, StopHalfWayEndsOnceAndSendsNothingMore) {
  const std::string path = writeRandomFile("stop", 24 * kBlock, 25);
  server_->setDelayMs(30);
  std::atomic<size_t> logsAtStop{0};
  delegate_->setOnFinal([this, &logsAtStop](const Event&) { logsAtStop = delegate_->logs().size(); });
  const std::string taskID = startUpload(path);
  ASSERT_TRUE(delegate_->waitUntil(
      [&]() { return server_->requestCount(Command::Data) >= 3; }, kWait));
  core()->stopTask(taskID);
  ASSERT_EQ(waitFinal(taskID).kind, Event::Stop);
  core()->stopTask(taskID);  // already gone: logged and ignored
  ASSERT_TRUE(waitForEmptyRegistry());
  server_->setDelayMs(0);

  EXPECT_EQ(delegate_->finals(taskID).size(), 1u);
  const auto lines = delegate_->logs();
  // The trace is there while the upload runs, so its absence afterwards means something.
  size_t packsBeforeStop = 0;
  for (size_t i = 0; i < logsAtStop && i < lines.size(); ++i) {
    if (lines[i].format == kDataPackFormat) ++packsBeforeStop;
  }
  ASSERT_GE(packsBeforeStop, 1u);
  for (size_t i = logsAtStop; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].format, kDataPackFormat) << lines[i].text;
  }
}

TEST_F(UploadTest, ResetConnectionAbortsRequestsAndTheirSlicesRetry) {
  const std::string path = writeRandomFile("reset", 8 * kBlock, 27);
  server_->setDelayMs(300);  // answers come late, so requests are in flight at the reset
  const std::string taskID = startUpload(path);
  ASSERT_TRUE(delegate_->waitUntil(
      [&]() { return server_->requestCount(Command::Data) >= 1; }, kWait));
  xpRESTfulSDK::sharedInstance()->resetConnection();
  server_->setDelayMs(0);
  const Event event = waitFinal(taskID);
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(server_->storedFileSha1(blockStates(path).back()), fileSha1Hex(path));
  EXPECT_GE(delegate_->countLogFormat("retCode != 0 :%d"), 1u);
  expectProgressSane(taskID, 8 * kBlock);
}

TEST_F(UploadTest, ProgressIsPacedMonotonicAndBounded) {
  const int64_t size = 48 * kBlock + 99;
  const std::string path = writeRandomFile("progress", size, 26);
  server_->setDelayMs(80);  // about a second in all, so several reports fall due
  const auto started = std::chrono::steady_clock::now();
  const std::string taskID = startUpload(path);
  ASSERT_EQ(waitFinal(taskID).code, 0);
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
  const std::vector<Event> reports = expectProgressSane(taskID, size);
  for (const Event& e : reports) EXPECT_GT(e.speed, 10);
  EXPECT_GT(reports.size(), 0u);
  EXPECT_LE(reports.size(), static_cast<size_t>(elapsedMs / 200 + 1));
}

TEST_F(UploadTest, TwentyTasksAtOnce) {
  std::vector<std::pair<std::string, std::string>> tasks;  // task ID, path
  for (uint32_t i = 0; i < 20; ++i) {
    const std::string path = writeRandomFile("many" + std::to_string(i), 3 * kBlock + i * 1000, 100 + i);
    tasks.emplace_back(createUpload(path), path);
  }
  for (const auto& task : tasks) core()->startTask(task.first);
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.second);
    const Event event = waitFinal(task.first);
    EXPECT_EQ(event.code, 0) << event.message;
    EXPECT_EQ(server_->storedFileSha1(blockStates(task.second).back()), fileSha1Hex(task.second));
  }
}

// Uploads of one file at once share the server's upload: all but one end up with every
// channel waiting for blocks the others send. Each asks again after the waiting delay and
// finds the file complete. The tasks are the test's own, their delayed jobs shortened to
// 200 ms.
TEST_F(UploadTest, UploadsOfTheSameFileAtOnceAllEnd) {
  const std::string path = writeRandomFile("shared", 8 * kBlock + 77, 31);
  const auto scheduler = std::make_shared<xpShortDelayScheduler>(std::chrono::milliseconds(200));
  std::vector<std::shared_ptr<xpUploadTask>> tasks;
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> sha = blockStates(path);
    tasks.push_back(makeTaskOnCoreViews(kUin, server_->uploadKey(kUin, sha.back()), path, sha,
                                        "same-file-" + std::to_string(i), scheduler));
  }
  for (const auto& task : tasks) task->startUpload();
  for (const auto& task : tasks) {
    SCOPED_TRACE(task->getTaskID());
    EXPECT_EQ(waitFinal(task->getTaskID(), std::chrono::seconds(30)).code, 0);
  }
  EXPECT_EQ(server_->storedFileSha1(blockStates(path).back()), fileSha1Hex(path));
}

// The order behind the test above, scripted: a task is sending on the four channels it was
// granted when another client's control packet opens the same upload. The task's channels
// must go on and the task must end with success.
TEST_F(UploadTest, AControlPacketOfAnotherClientMidUploadLeavesTheChannelsValid) {
  const std::string path = writeRandomFile("joined", 8 * kBlock + 77, 32);
  std::ifstream in(path, std::ios::binary);
  xpTestFile file{std::string(std::istreambuf_iterator<char>(in), {}), blockStates(path)};
  // Each answer waits, so the task's next packets on its new channels come after ours.
  server_->setDelayMs(500);
  const std::string taskID = startUpload(path);
  // The journal takes a request when it is answered: from then on the task has 4 channels.
  auto addChannelAnswered = [&] {
    for (const auto& r : server_->requestLog())
      if (r.command == Command::AddChannel) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!addChannelAnswered() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(addChannelAnswered());
  xpServerTestClient other(*server_);
  const xpJson ctl = other.control(kUin, file);
  ASSERT_EQ(ctl["retcode"].intValue(), 0) << ctl.dump();
  ASSERT_EQ(ctl["uploadstate"].intValue(), 1) << "the task finished before the other client came";
  const Event event = waitFinal(taskID, std::chrono::seconds(60));
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(channelsUsed().size(), 4u);
  EXPECT_EQ(server_->storedFileSha1(file.digest()), fileSha1Hex(path));
}

TEST_F(UploadTest, ThroughAnAuthenticatingProxy) {
  const std::string user = "proxy-user-5d1";
  const std::string password = "proxy-pass-9c2e7a";
  // Neither the password nor the Authorization value built from it may reach a log line.
  const std::string credentials = user + ":" + password;
  std::string basic(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  basic.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&basic[0]),
                                                   reinterpret_cast<const unsigned char*>(credentials.data()),
                                                   static_cast<int>(credentials.size()))));
  TestDelegate::forbidInLogs(password);
  TestDelegate::forbidInLogs(basic);
  xpTinyProxy proxy(user, password);
  ASSERT_TRUE(proxy.running()) << proxy.logText();

  const struct {
    const char* name;
    std::string password;
    bool succeeds;
  } cases[] = {{"right password", password, true}, {"wrong password", password + "-wrong", false}};
  uint32_t seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.succeeds) TestDelegate::forbidInLogs(c.password);
    core()->setHTTPProxy("127.0.0.1", static_cast<uint32_t>(proxy.port()), user, c.password);
    const std::string path = writeRandomFile(std::string("proxied") + std::to_string(seed), 3 * kBlock, seed);
    ++seed;
    const Event event = waitFinal(startUpload(path));
    if (c.succeeds) {
      EXPECT_EQ(event.code, 0) << event.message << proxy.logText();
      EXPECT_EQ(server_->storedFileSha1(blockStates(path).back()), fileSha1Hex(path));
    } else {
      EXPECT_GT(event.code, 100000);
      EXPECT_LT(event.code, 200000);
    }
  }
  core()->setHTTPProxy("", 0, "", "");
}

class TwoChannelUploadTest : public UploadTest {
 protected:
  xpReferenceServer::Options serverOptions() override {
    xpReferenceServer::Options options = UploadTest::serverOptions();
    options.firstGrantChannels = 2;
    return options;
  }
};

TEST_F(TwoChannelUploadTest, GrantOfTwoSendsNoAddChannel) {
  uploadAndVerify("two", 8 * kBlock, 30);
  EXPECT_EQ(server_->requestCount(Command::AddChannel), 0u);
  EXPECT_EQ(channelsUsed().size(), 2u);
}

// A server that has no further channel to give answers the add-channel packet with none:
// the upload goes on over its one channel, and nothing has failed.
class OneChannelUploadTest : public UploadTest {
 protected:
  xpReferenceServer::Options serverOptions() override {
    xpReferenceServer::Options options = UploadTest::serverOptions();
    options.maxChannels = 1;
    return options;
  }
};

TEST_F(OneChannelUploadTest, NoFurtherChannelIsNoErrorLine) {
  uploadAndVerify("one channel", 3 * kBlock, 31);
  EXPECT_EQ(server_->requestCount(Command::AddChannel), 1u);
  EXPECT_EQ(delegate_->countLogText("Channel info is empty"), 1u);
  for (const auto& line : delegate_->logs()) {
    EXPECT_NE(line.level, 1) << line.function << ": " << line.text;
  }
}

}  // namespace
