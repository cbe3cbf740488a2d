// The file hashing service: calcSHA on the caller's thread, startCalcSHA / stopCalcSHA on the
// hashing queue, against real files read through the test host, with OpenSSL as the oracle.
// Background tests hold the hashing queue shut with a gate where a job must still be pending,
// and drain the queue (bounded) before asserting that something did not happen.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/xpSerialQueue.h"
#include "support/BlockStateOracle.h"
#include "support/CoreFixture.h"
#include "xpImpl/xpFileHasher.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

constexpr int64_t kBlock = 524288;
const std::string kEmptyDigest =
    "\xda\x39\xa3\xee\x5e\x6b\x4b\x0d\x32\x55\xbf\xef\x95\x60\x18\x90\xaf\xd8\x07\x09";

// Fault sets of the test host's files.
TestFile::Faults noFileObject() {
  TestFile::Faults f;
  f.noFileObject = true;
  return f;
}
TestFile::Faults openFails(int code) {
  TestFile::Faults f;
  f.openError = code;
  return f;
}
TestFile::Faults readFailsFrom(int64_t block, int code) {
  TestFile::Faults f;
  f.readError = code;
  f.fromBlock = block;
  return f;
}
TestFile::Faults readsNothingFrom(int64_t block) {
  TestFile::Faults f;
  f.zeroRead = true;
  f.fromBlock = block;
  return f;
}
// Every read one byte short, so the follow-up read for that byte delivers nothing.
TestFile::Faults readsShortFrom(int64_t block) {
  TestFile::Faults f;
  f.shortRead = true;
  f.fromBlock = block;
  return f;
}

// Where and on which thread each read of a file was asked for, in call order.
class ReadLog {
 public:
  void add(int64_t offset) {
    std::lock_guard<std::mutex> lock(lock_);
    reads_.emplace_back(offset, std::this_thread::get_id());
  }
  std::vector<std::pair<int64_t, std::thread::id>> take() {
    std::lock_guard<std::mutex> lock(lock_);
    return std::move(reads_);
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int64_t, std::thread::id>> reads_;
};

// A host file with two quirks of real hosts: reads that deliver at most maxRead bytes (a
// network share), and a file size of its own choosing; reads can be logged.
class QuirkyFile : public TestFile {
 public:
  struct Quirks {
    uint32_t maxRead = 0;  // 0: no cap
    bool overrideSize = false;
    int64_t size = 0;
    bool overReport = false;  // each read claims one byte more than it delivered
    std::shared_ptr<ReadLog> reads;  // null: not logged
  };
  QuirkyFile(std::string path, Quirks quirks) : TestFile(std::move(path)), quirks_(quirks) {}

  int readFile(void* buffer, uint32_t* size, int64_t offset) override {
    if (quirks_.reads) quirks_.reads->add(offset);
    if (quirks_.maxRead != 0 && *size > quirks_.maxRead) *size = quirks_.maxRead;
    const int result = TestFile::readFile(buffer, size, offset);
    if (quirks_.overReport) ++*size;
    return result;
  }
  int64_t getFileSize() override {
    return quirks_.overrideSize ? quirks_.size : TestFile::getFileSize();
  }

 private:
  const Quirks quirks_;
};

// The test host with hooks that run after a hashing callback has been recorded (outside the
// recorder's lock, so they may call back into the library), and optional quirky files.
class HookedDelegate : public TestDelegate {
 public:
  std::function<void(const std::string& fileID, int64_t offset)> afterProgress;
  std::function<void(const std::string& fileID)> afterFinish;
  bool quirky = false;
  QuirkyFile::Quirks quirks;

  xpRESTfulFile* createFile(const std::string& path) override {
    if (!quirky) return TestDelegate::createFile(path);
    // Keeps the base's counts honest: it made (and will destroy) one object.
    delete TestDelegate::createFile(path);
    return new QuirkyFile(path, quirks);
  }
  void destroyFile(xpRESTfulFile* file) override { TestDelegate::destroyFile(file); }
  void onCalcSHAProgress(const std::string& fileID, int64_t fileSize, int64_t offset) override {
    TestDelegate::onCalcSHAProgress(fileID, fileSize, offset);
    if (afterProgress) afterProgress(fileID, offset);
  }
  void onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                       int errorCode, int64_t fileSize) override {
    TestDelegate::onCalcSHAFinish(fileID, shaList, errorCode, fileSize);
    if (afterFinish) afterFinish(fileID);
  }
};

// Holds the hashing queue until opened (or destroyed), so jobs posted meanwhile stay pending.
class HashQueueGate {
 public:
  explicit HashQueueGate(std::chrono::milliseconds limit) {
    std::shared_future<void> opened = open_.get_future().share();
    sharedSerialQueues()[kHashQueue].post([opened, limit] { opened.wait_for(limit); });
  }
  ~HashQueueGate() { open(); }
  void open() {
    if (!isOpen_) open_.set_value();
    isOpen_ = true;
  }

 private:
  std::promise<void> open_;
  bool isOpen_ = false;
};

class FileHasherTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    hooked_ = std::make_shared<HookedDelegate>();
    xpRESTfulSDKPrv::sharedInstance()->init("", "test-terminal", "linux-test", "1.0.0",
                                            "test-qua", false, 1234, hooked_);
  }
  void TearDown() override {
    EXPECT_TRUE(drainHashQueue());
    EXPECT_EQ(hooked_->filesCreated(), hooked_->filesDestroyed()) << "a file object was kept";
    CoreFixture::TearDown();
  }

  static xpRESTfulSDKPrv& core() { return *xpRESTfulSDKPrv::sharedInstance(); }

  // Waits until the hashing queue has run everything posted before the call.
  static bool drainHashQueue() {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    sharedSerialQueues()[kHashQueue].post([ran] { ran->set_value(); });
    return done.wait_for(kWait) == std::future_status::ready;
  }

  // A pattern file of size bytes and the list it must hash to.
  std::string patternFile(const std::string& name, int64_t size) {
    return dir_.writeFileOfSize(name, size);
  }
  static std::vector<std::string> expectedList(int64_t size) {
    return blockStateOracle(TempDir::patternBytes(0, static_cast<size_t>(size)));
  }

  std::vector<int64_t> progressOffsets(const std::string& fileID) const {
    std::vector<int64_t> offsets;
    for (const auto& p : hooked_->shaProgress()) {
      if (p.fileID == fileID) offsets.push_back(p.offset);
    }
    return offsets;
  }
  size_t finishCount(const std::string& fileID) const {
    size_t n = 0;
    for (const auto& f : hooked_->shaFinishes()) n += f.fileID == fileID;
    return n;
  }

  std::shared_ptr<HookedDelegate> hooked_;
};

// ---- calcSHA -------------------------------------------------------------------------------

TEST_F(FileHasherTest, CalcShaMatchesOpenSsl) {
  for (int64_t size : {int64_t(1), kBlock - 1, kBlock, kBlock + 1, 3 * kBlock, 3 * kBlock + 1}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = patternFile("f" + std::to_string(size), size);
    EXPECT_EQ(core().calcSHA(path), expectedList(size));
  }
  EXPECT_EQ(hooked_->countLogFormat("calc sha=%s"), 1u + 1 + 1 + 2 + 3 + 4);
}

TEST_F(FileHasherTest, CalcShaOfEmptyFileIsTheEmptyDigest) {
  const std::string path = patternFile("empty", 0);
  EXPECT_EQ(core().calcSHA(path), std::vector<std::string>{kEmptyDigest});
  EXPECT_EQ(hooked_->countLogFormat("empty SHA"), 1u);
}

TEST_F(FileHasherTest, CalcShaFailuresGiveAnEmptyList) {
  struct Case {
    const char* name;
    TestFile::Faults faults;
    const char* logFormat;
  };
  const Case cases[] = {
      {"no file object", noFileObject(), "createFile failed! fileID=%s"},
      {"open fails", openFails(13), "call openFile failed!! fileID=%s"},
      {"second block read fails", readFailsFrom(1, 5), "call readfile failed!"},
      {"second block reads nothing", readsNothingFrom(1), "readFile sliceSize == 0!"},
      {"third block stays short", readsShortFrom(2), "readFile sliceSize == 0!"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = patternFile("fail" + std::to_string(n++), 3 * kBlock);
    hooked_->setFileFaults(path, c.faults);
    const size_t before = hooked_->countLogFormat(c.logFormat);
    EXPECT_TRUE(core().calcSHA(path).empty());
    EXPECT_EQ(hooked_->countLogFormat(c.logFormat), before + 1);
  }
}

// A host whose reads claim more bytes than were asked for has written past the block: the
// file is unreadable, not hashed from what the buffer happens to hold.
TEST_F(FileHasherTest, AReadClaimingMoreThanAskedIsAFailure) {
  hooked_->quirky = true;
  hooked_->quirks.overReport = true;
  const std::string path = patternFile("over", kBlock + 10);
  EXPECT_TRUE(core().calcSHA(path).empty());
  EXPECT_EQ(hooked_->countLogFormat("readFile delivered %u bytes, asked for %u"), 1u);
}

TEST_F(FileHasherTest, ShortReadsAreCompletedBeforeTheBlockIsHashed) {
  hooked_->quirky = true;
  hooked_->quirks.maxRead = 100000;  // not a divisor of the block size
  const int64_t size = 2 * kBlock + 12345;
  const std::string path = patternFile("chunky", size);
  EXPECT_EQ(core().calcSHA(path), expectedList(size));

  core().startCalcSHA(path);
  const auto finish = hooked_->waitForShaFinish(path, kWait);
  ASSERT_TRUE(finish.has_value());
  EXPECT_EQ(finish->shaList, expectedList(size));
  EXPECT_EQ(finish->errorCode, 0);
  EXPECT_EQ(progressOffsets(path), (std::vector<int64_t>{0, kBlock, 2 * kBlock}));
}

// Hashing overlaps the next read, but the host's file object stays on the run's own thread
// (the caller's, or the hashing queue's, where the callbacks come from too) and the file is
// read once, front to back.
TEST_F(FileHasherTest, ReadsRunFrontToBackOnTheRunsOwnThread) {
  hooked_->quirky = true;
  hooked_->quirks.reads = std::make_shared<ReadLog>();
  const int64_t size = 4 * kBlock + 7;
  const std::string path = patternFile("overlapped", size);
  const std::vector<int64_t> blockOffsets{0, kBlock, 2 * kBlock, 3 * kBlock, 4 * kBlock};
  auto offsetsOn = [](const std::vector<std::pair<int64_t, std::thread::id>>& reads,
                      std::thread::id thread) {
    std::vector<int64_t> offsets;
    for (const auto& read : reads) {
      EXPECT_EQ(read.second, thread) << "read at " << read.first << " left the run's thread";
      offsets.push_back(read.first);
    }
    return offsets;
  };

  EXPECT_EQ(core().calcSHA(path), expectedList(size));
  EXPECT_EQ(offsetsOn(hooked_->quirks.reads->take(), std::this_thread::get_id()), blockOffsets);

  std::mutex lock;
  std::thread::id callbackThread;
  hooked_->afterProgress = [&](const std::string&, int64_t) {
    std::lock_guard<std::mutex> guard(lock);
    callbackThread = std::this_thread::get_id();
  };
  core().startCalcSHA(path);
  const auto finish = hooked_->waitForShaFinish(path, kWait);
  ASSERT_TRUE(finish.has_value());
  EXPECT_EQ(finish->shaList, expectedList(size));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
  EXPECT_EQ(offsetsOn(hooked_->quirks.reads->take(), callbackThread), blockOffsets);
}

TEST_F(FileHasherTest, NegativeFileSizeIsAFailure) {
  hooked_->quirky = true;
  hooked_->quirks.overrideSize = true;
  hooked_->quirks.size = -5;
  const std::string path = patternFile("negative", 1000);
  EXPECT_TRUE(core().calcSHA(path).empty());

  core().startCalcSHA(path);
  const auto finish = hooked_->waitForShaFinish(path, kWait);
  ASSERT_TRUE(finish.has_value());
  EXPECT_TRUE(finish->shaList.empty());
  EXPECT_EQ(finish->errorCode, xpFileHasher::kUnreadableFile);
  EXPECT_EQ(finish->fileSize, -5);
  EXPECT_TRUE(progressOffsets(path).empty());
}

// ---- startCalcSHA / stopCalcSHA ------------------------------------------------------------

TEST_F(FileHasherTest, BackgroundReportsEveryBlockThenTheList) {
  const std::string path = patternFile("three", 3 * kBlock);
  core().stopCalcSHA(path);  // nothing to withdraw: no effect
  core().startCalcSHA(path);
  const auto finish = hooked_->waitForShaFinish(path, kWait);
  ASSERT_TRUE(finish.has_value());
  EXPECT_EQ(finish->shaList, expectedList(3 * kBlock));
  EXPECT_EQ(finish->errorCode, 0);
  EXPECT_EQ(finish->fileSize, 3 * kBlock);
  EXPECT_EQ(progressOffsets(path), (std::vector<int64_t>{0, kBlock, 2 * kBlock}));
  for (const auto& p : hooked_->shaProgress()) EXPECT_EQ(p.fileSize, 3 * kBlock);
}

TEST_F(FileHasherTest, BackgroundEmptyFile) {
  const std::string path = patternFile("empty", 0);
  core().startCalcSHA(path);
  const auto finish = hooked_->waitForShaFinish(path, kWait);
  ASSERT_TRUE(finish.has_value());
  EXPECT_EQ(finish->shaList, std::vector<std::string>{kEmptyDigest});
  EXPECT_EQ(finish->errorCode, 0);
  EXPECT_EQ(finish->fileSize, 0);
  EXPECT_TRUE(progressOffsets(path).empty());
  EXPECT_EQ(hooked_->countLogFormat("empty SHA"), 0u);
}

TEST_F(FileHasherTest, BackgroundFailures) {
  struct Case {
    const char* name;
    TestFile::Faults faults;
    std::vector<int64_t> progress;
    int code;
    bool sized;  // the finish carries the file's size (else 0)
    const char* logFormat;
  };
  const Case cases[] = {
      {"open fails", openFails(13), {}, 13, false, "call openFile failed!! fileID=%s"},
      {"second block read fails", readFailsFrom(1, 77), {0}, 77, true, "call readfile failed!"},
      {"second block reads nothing", readsNothingFrom(1), {0}, xpFileHasher::kUnreadableFile,
       true, "readFile sliceSize == 0!"},
      {"second block stays short", readsShortFrom(1), {0}, xpFileHasher::kUnreadableFile, true,
       "readFile sliceSize == 0!"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = patternFile("bgfail" + std::to_string(n++), 3 * kBlock);
    hooked_->setFileFaults(path, c.faults);
    const size_t before = hooked_->countLogFormat(c.logFormat);
    core().startCalcSHA(path);
    const auto finish = hooked_->waitForShaFinish(path, kWait);
    ASSERT_TRUE(finish.has_value());
    EXPECT_TRUE(finish->shaList.empty());
    EXPECT_EQ(finish->errorCode, c.code);
    EXPECT_EQ(finish->fileSize, c.sized ? 3 * kBlock : 0);
    EXPECT_EQ(progressOffsets(path), c.progress);
    EXPECT_EQ(hooked_->countLogFormat(c.logFormat), before + 1);
  }
}

TEST_F(FileHasherTest, BackgroundWithoutFileObjectIsSilent) {
  const std::string path = patternFile("nofile", 10);
  hooked_->setFileFaults(path, noFileObject());
  core().startCalcSHA(path);
  ASSERT_TRUE(drainHashQueue());
  EXPECT_EQ(finishCount(path), 0u);
  EXPECT_EQ(hooked_->countLogFormat("createFile failed! fileID=%s"), 1u);
  // The ID left the set: a new request runs (and is silent again).
  core().startCalcSHA(path);
  ASSERT_TRUE(drainHashQueue());
  EXPECT_EQ(hooked_->countLogFormat("createFile failed! fileID=%s"), 2u);
}

TEST_F(FileHasherTest, SecondRequestWhilePendingIsIgnored) {
  const std::string path = patternFile("twice", kBlock + 1);
  {
    HashQueueGate gate(kWait);
    core().startCalcSHA(path);
    core().startCalcSHA(path);
  }
  ASSERT_TRUE(hooked_->waitForShaFinish(path, kWait).has_value());
  ASSERT_TRUE(drainHashQueue());
  EXPECT_EQ(finishCount(path), 1u);
  EXPECT_EQ(hooked_->filesCreated(), 1);
}

TEST_F(FileHasherTest, StopDuringTheJobEndsItWithoutFinish) {
  const std::string path = patternFile("stopped", 3 * kBlock);
  hooked_->afterProgress = [](const std::string& fileID, int64_t offset) {
    if (offset == 0) core().stopCalcSHA(fileID);
  };
  core().startCalcSHA(path);
  ASSERT_TRUE(hooked_->waitUntil([&] { return !progressOffsets(path).empty(); }, kWait));
  ASSERT_TRUE(drainHashQueue());
  EXPECT_EQ(progressOffsets(path), std::vector<int64_t>{0});
  EXPECT_EQ(finishCount(path), 0u);
}

// Both blocks of a two-block file are read before the first is reported, yet a stop from that
// report still ends the job; a stop from the last block's report comes too late to matter.
TEST_F(FileHasherTest, StopFromAProgressCallback) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t stopAt;
    std::vector<int64_t> progress;
    size_t finishes;
  };
  const Case cases[] = {
      {"first of two blocks", 2 * kBlock, 0, {0}, 0},
      {"last of three blocks", 3 * kBlock, 2 * kBlock, {0, kBlock, 2 * kBlock}, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = patternFile("stopat" + std::to_string(n++), c.size);
    hooked_->afterProgress = [&c](const std::string& fileID, int64_t offset) {
      if (offset == c.stopAt) core().stopCalcSHA(fileID);
    };
    core().startCalcSHA(path);
    ASSERT_TRUE(hooked_->waitUntil([&] { return progressOffsets(path).size() == c.progress.size(); },
                                   kWait));
    ASSERT_TRUE(drainHashQueue());
    EXPECT_EQ(progressOffsets(path), c.progress);
    EXPECT_EQ(finishCount(path), c.finishes);
  }
}

TEST_F(FileHasherTest, StopBeforeTheJobRunsWithdrawsIt) {
  const std::string path = patternFile("withdrawn", kBlock);
  {
    HashQueueGate gate(kWait);
    core().startCalcSHA(path);
    core().stopCalcSHA(path);
  }
  ASSERT_TRUE(drainHashQueue());
  EXPECT_TRUE(progressOffsets(path).empty());
  EXPECT_EQ(finishCount(path), 0u);
  EXPECT_EQ(hooked_->filesCreated(), 1);  // the job still opened and sized the file
}

TEST_F(FileHasherTest, FinishCallbackMayRequestTheSameFileAgain) {
  const std::string path = patternFile("again", 10);
  int finishes = 0;
  hooked_->afterFinish = [&finishes](const std::string& fileID) {
    if (++finishes == 1) core().startCalcSHA(fileID);
  };
  core().startCalcSHA(path);
  ASSERT_TRUE(hooked_->waitUntil([&] { return finishCount(path) == 2; }, kWait));
  // The second finish callback may still be running after the count is seen: let the queue
  // drain before finishes goes out of scope.
  ASSERT_TRUE(drainHashQueue());
  for (const auto& f : hooked_->shaFinishes()) EXPECT_EQ(f.shaList, expectedList(10));
}

}  // namespace
