// Memory against a server that grants far more channels than there are connections: a
// slice's bytes are read only when its request is about to go out, into one of a bounded set
// of reusable buffers, so 5000 granted channels cost what a few do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/CoreFixture.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpSliceBufferPool.h"
#include "xpImpl/xpUploadThreadPool.h"

namespace {

using Recorded = xpTestHttpServer::Recorded;
constexpr int64_t kBlock = 524288;
constexpr int kGrantedChannels = 5000;

bool isCommand(const Recorded& r, const std::string& cmd) {
  return r.target.find("cmd=" + cmd) != std::string::npos;
}

// How far the library's reads of data-packet bytes run ahead of the server's answers.
struct ReadAhead {
  std::atomic<int64_t> reads{0};  // every read, data packet or control packet
  std::atomic<int64_t> dataReads{0};
  std::atomic<int64_t> dataAnswered{0};
  std::atomic<int64_t> most{0};
};

// A host file that counts its reads, and apart those of its second block, where every data
// packet of these tests starts (the control packet of a file this size reads nothing).
class CountingFile : public TestFile {
 public:
  CountingFile(std::string path, ReadAhead& ahead) : TestFile(std::move(path)), ahead_(ahead) {}
  int readFile(void* buffer, uint32_t* size, int64_t offset) override {
    ++ahead_.reads;
    if (offset >= kBlock) {
      const int64_t ahead = ++ahead_.dataReads - ahead_.dataAnswered.load();
      int64_t most = ahead_.most.load();
      while (ahead > most && !ahead_.most.compare_exchange_weak(most, ahead)) {
      }
    }
    return TestFile::readFile(buffer, size, offset);
  }

 private:
  ReadAhead& ahead_;
};

class CountingDelegate : public TestDelegate {
 public:
  explicit CountingDelegate(ReadAhead& ahead) : ahead_(ahead) {}
  xpRESTfulFile* createFile(const std::string& path) override {
    // Keeps the base's counts honest: it made (and will destroy) one object.
    delete TestDelegate::createFile(path);
    return new CountingFile(path, ahead_);
  }

 private:
  ReadAhead& ahead_;
};

class UploadGrantTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    delegate_ = std::make_shared<CountingDelegate>(ahead_);
    xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
    core->init("", "test-terminal", "linux-test", "1.0.0", "test-qua", false, 1234, delegate_);
    server_ = xpTestHttpServer::https();
    ASSERT_TRUE(server_);
    server_->keepConnectionsAlive();  // 5000 handshakes would be most of the test's time
    server_->dropContents();
    core->setUploadHost("127.0.0.1:" + std::to_string(server_->port()));
    core->setCAFile(xpTestTlsFiles::shared().caFile);
  }
  void TearDown() override {
    CoreFixture::TearDown();
    server_.reset();
  }

  ReadAhead ahead_;
  std::unique_ptr<xpTestHttpServer> server_;
};

// Every channel starts within the last 6000 bytes of the file, each at its own offset (a
// slice's key), so each of the 5000 data packets is small and the test is quick; each one
// still takes a whole buffer while it goes out. Every channel is parked ("uploadstate" 3)
// until the last packet completes the file.
TEST_F(UploadGrantTest, FiveThousandChannelsHoldAFewBuffers) {
  const int64_t size = kBlock + 1000 + kGrantedChannels;
  std::string channels;
  for (int id = 1; id <= kGrantedChannels; ++id) {
    channels += (id > 1 ? ", " : "") + std::string(R"({"id": )") + std::to_string(id) +
                R"(, "offset": )" + std::to_string(kBlock + id - 1) + "}";
  }
  const std::string grant =
      R"({"retcode": 0, "ukeyid": "K", "uploadstate": 1, "channels": [)" + channels + "]}";
  server_->setHandler([this, grant](const Recorded& r, httplib::Response& response) {
    std::string body = R"({"retcode": 0})";
    if (isCommand(r, "247160")) {
      body = grant;
    } else if (isCommand(r, "247161")) {
      body = ++ahead_.dataAnswered == kGrantedChannels ? R"({"retcode": 0, "uploadstate": 2})"
                                                       : R"({"retcode": 0, "uploadstate": 3})";
    }
    response.set_content(body, "application/json");
  });
  xpSliceBufferPool::shared().resetMostLent();

  const std::string path = dir_.writeFileOfSize("granted", size);
  const std::string taskID = createTask(path, fakeShaList(size));
  xpRESTfulSDKPrv::sharedInstance()->startTask(taskID);
  const auto event = delegate_->waitForFinal(taskID, std::chrono::minutes(5));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->code, 0);
  EXPECT_EQ(ahead_.dataReads.load(), kGrantedChannels);
  EXPECT_EQ(ahead_.dataAnswered.load(), kGrantedChannels);
  // Reads that no answer has met yet each hold a buffer; a bound far below the grant shows
  // the bytes were not read ahead for every channel.
  EXPECT_LE(ahead_.most.load(), static_cast<int64_t>(2 * xpSliceBufferPool::kMaxBuffers));
  EXPECT_LE(xpSliceBufferPool::shared().mostLent(), xpSliceBufferPool::kMaxBuffers);
  EXPECT_GE(xpSliceBufferPool::shared().mostLent(), 1u);
}

// Small files travel inside their control packets: a host that starts many uploads at once
// gets the same bound while the server is slow to answer them.
TEST_F(UploadGrantTest, ManySmallFilesAtOnceHoldAFewBuffers) {
  constexpr int kFiles = 24;
  constexpr int64_t kSize = 1000;
  // The handler holds the server's own pointer: server_ is empty while TearDown destroys it.
  xpTestHttpServer* const server = server_.get();
  server->setHandler([server](const Recorded& r, httplib::Response& response) {
    if (isCommand(r, "247160")) server->stallUntilReleased();
    response.set_content(R"({"retcode": 0, "uploadstate": 2})", "application/json");
  });
  std::vector<std::string> taskIDs;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir_.writeFileOfSize("small" + std::to_string(i), kSize);
    taskIDs.push_back(createTask(path, fakeShaList(kSize)));
    xpRESTfulSDKPrv::sharedInstance()->startTask(taskIDs.back());
  }
  const int64_t bound = static_cast<int64_t>(xpSliceBufferPool::kMaxBuffers);
  ASSERT_TRUE(delegate_->waitUntil([&] { return ahead_.reads.load() >= bound; }, kWait));
  // Every read holds a buffer until its answer: with every start job done, the worker waits
  // for a buffer while the other files' control packets queue behind.
  ASSERT_TRUE(drainTaskQueue());
  xpUploadThreadPool* const pool = xpUploadThreadPool::sharedInstance();
  EXPECT_TRUE(delegate_->waitUntil(
      [pool] { return pool->isWaitingForBuffer() && pool->queuedCount() > 0; }, kWait));
  EXPECT_EQ(ahead_.reads.load(), bound);
  server_->release();
  for (const std::string& taskID : taskIDs) {
    const auto event = delegate_->waitForFinal(taskID, kWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->code, 0);
  }
  EXPECT_EQ(ahead_.reads.load(), kFiles);
}

}  // namespace
