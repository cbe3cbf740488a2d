// Uploads over HTTP/2: libcurl negotiates it by ALPN where the server offers it and then
// carries several requests as streams of one connection. A 4-channel grant keeps four data
// packets in flight on the 3 connections the library opens, where an HTTP/1.1 server sees no
// more than 3 at once. The HTTP/2 server is nghttpx in front of the reference server, which
// counts the data packets it is handling at the same time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/UploadFixture.h"
#include "support/xpHttp2Frontend.h"
#include "support/xpTestTlsFiles.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using Command = xpReferenceServer::Command;
using namespace std::chrono_literals;

constexpr int64_t kBlock = 512 * 1024;
constexpr int kGrantedChannels = 4;
constexpr int kConnections = 3;  // the upload session's connection limit

class Http2UploadTest : public UploadFixture {
 protected:
  xpReferenceServer::Options serverOptions() override {
    xpReferenceServer::Options options = UploadFixture::serverOptions();
    options.firstGrantChannels = kGrantedChannels;
    options.maxChannels = kGrantedChannels;
    options.certFile = xpTestTlsFiles::shared().certFile;
    options.keyFile = xpTestTlsFiles::shared().keyFile;
    return options;
  }
  void SetUp() override {
    UploadFixture::SetUp();
    xpRESTfulSDKPrv::sharedInstance()->setCAFile(xpTestTlsFiles::shared().caFile);
    // Each answer waits a little, so that the channels' packets overlap at the server.
    server_->setDelayMs(300);
  }
};

TEST_F(Http2UploadTest, EveryGrantedChannelHasAPacketInFlightOnAMultiplexedConnection) {
  const struct {
    const char* name;
    bool http2;
    int concurrentData;
  } rows[] = {
      {"HTTP/2 through nghttpx", true, kGrantedChannels},
      {"HTTP/1.1 to the server itself", false, kConnections},
  };
  uint32_t seed = 300;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(restartServer());  // a fresh count of data packets at once
    xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
    core->setCAFile(xpTestTlsFiles::shared().caFile);
    server_->setDelayMs(300);
    std::unique_ptr<xpHttp2Frontend> frontend;
    if (row.http2) {
      frontend = std::make_unique<xpHttp2Frontend>(server_->httpsPort(),
                                                   xpTestTlsFiles::shared().certFile,
                                                   xpTestTlsFiles::shared().keyFile);
      ASSERT_NE(frontend->port(), 0) << frontend->error();
      core->setUploadHost("127.0.0.1:" + std::to_string(frontend->port()));
    }
    // Four packets per channel.
    const std::string path =
        writeRandomFile("h2-" + std::to_string(seed), 4 * kGrantedChannels * kBlock, seed);
    ++seed;
    const std::string task = startUpload(path);
    const TestDelegate::TaskEvent event = waitFinal(task);
    EXPECT_EQ(event.code, 0) << event.message;
    EXPECT_EQ(server_->storedFileSha1(blockStates(path).back()), fileSha1Hex(path));
    EXPECT_EQ(server_->peakConcurrent(Command::Data), row.concurrentData);
  }
}

}  // namespace
