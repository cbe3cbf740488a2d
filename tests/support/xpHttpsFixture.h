// xpHttpsFixture: the base fixture of transport tests. On top of CoreFixture (a fresh
// TestDelegate receiving every log line) it starts a local HTTPS server with the process's
// generated identity; trusting() gives a request the settings that trust its CA, which each
// request carries. TearDown releases stalled handlers and stops the server.
//
// Use from the test's thread only.
#pragma once

#include <memory>

#include "support/CoreFixture.h"
#include "support/xpTestHttpServer.h"
#include "transport/mcpwTypes.h"

class xpHttpsFixture : public CoreFixture {
 public:
  // Upload request settings that trust the shared test CA, with that time limit and proxy.
  static RequestSettings trusting(uint32_t timeLimitSeconds, const ProxyInfo& proxy = ProxyInfo());

 protected:
  void SetUp() override;
  void TearDown() override;

  // Holds every request at the server until server_->release().
  void stallServer(const std::string& answer = "released");

  std::unique_ptr<xpTestHttpServer> server_;
};
