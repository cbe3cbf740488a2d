// xpHttpsFixture: the base fixture of transport tests. On top of CoreFixture (a fresh
// TestDelegate receiving every log line) it starts a local HTTPS server with the process's
// generated identity and makes the core trust that CA through setCAFile, the only way the
// library learns it. TearDown releases stalled handlers, stops the server and clears the CA.
//
// Use from the test's thread only.
#pragma once

#include <memory>

#include "support/CoreFixture.h"
#include "support/xpTestHttpServer.h"

class xpHttpsFixture : public CoreFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Holds every request at the server until server_->release().
  void stallServer(const std::string& answer = "released");

  std::unique_ptr<xpTestHttpServer> server_;
};
