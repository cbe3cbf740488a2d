/*
 * Gives each test its own HTTPS server, created after the CoreFixture set-up and gone before its
 * tear-down, and can make that server hold its answers back.
 */
#include "support/xpHttpsFixture.h"

#include "support/xpTestTlsFiles.h"

RequestSettings xpHttpsFixture::trusting(uint32_t timeLimitSeconds, const ProxyInfo& proxy) {
  RequestSettings settings;  // member by member: a new member keeps its default here
  settings.proxy = proxy;
  settings.caFile = xpTestTlsFiles::shared().caFile;
  settings.timeLimitSeconds = timeLimitSeconds;
  return settings;
}

void xpHttpsFixture::SetUp() {
  CoreFixture::SetUp();
  server_ = xpTestHttpServer::https();
}

void xpHttpsFixture::TearDown() {
  // A handler still blocked in stallUntilReleased could not return, so the release comes before
  // the server is destroyed.
  server_->release();
  server_.reset();
  CoreFixture::TearDown();
}

void xpHttpsFixture::stallServer(const std::string& answer) {
  xpTestHttpServer* server = server_.get();
  server_->setHandler([server, answer](const xpTestHttpServer::Recorded&,
                                       httplib::Response& response) {
    server->stallUntilReleased();
    response.set_content(answer, "text/plain");
  });
}
