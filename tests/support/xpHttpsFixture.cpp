/*
 * Wraps each test in a running HTTPS server and the matching CA setting, undoing both before the
 * base fixture's own teardown.
 */
#include "support/xpHttpsFixture.h"

#include "support/xpTestTlsFiles.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

void xpHttpsFixture::SetUp() {
  CoreFixture::SetUp();
  xpRESTfulSDKPrv::sharedInstance()->setCAFile(xpTestTlsFiles::shared().caFile);
  server_ = xpTestHttpServer::https();
}

void xpHttpsFixture::TearDown() {
  // Comes first so that handlers waiting in stallUntilReleased can return before the server is
  // destroyed.
  server_->release();
  server_.reset();
  xpRESTfulSDKPrv::sharedInstance()->setCAFile("");
  CoreFixture::TearDown();
}

void xpHttpsFixture::stallServer(const std::string& answer) {
  xpTestHttpServer* server = server_.get();
  // The answer is captured by value because the handler runs after this call has returned.
  server_->setHandler([server, answer](const xpTestHttpServer::Recorded&,
                                       httplib::Response& response) {
    server->stallUntilReleased();
    response.set_content(answer, "text/plain");
  });
}
