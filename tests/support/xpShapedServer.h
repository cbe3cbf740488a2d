// xpShapedServer: a reference server on 127.0.0.1 whose certificate has the shape a test asks
// for (expired, issued for another name, ...), its own CA written to caFile. started tells
// whether it runs; error why not. The shapes the certificate tests use come with it.
#pragma once

#include <memory>
#include <string>

#include "server/xpReferenceServer.h"
#include "server/xpTlsIdentity.h"
#include "support/TempDir.h"

class xpShapedServer {
 public:
  xpShapedServer(const TempDir& dir, const std::string& name, const xpTlsIdentity::Shape& shape,
                 xpReferenceServer::Options options = xpReferenceServer::Options());
  // "127.0.0.1:port" of the upload listener.
  std::string host() const;

  // A leaf valid from three days ago until yesterday.
  static xpTlsIdentity::Shape expired();
  // A leaf issued for files.example only.
  static xpTlsIdentity::Shape otherName();

  std::unique_ptr<xpReferenceServer> server;
  std::string caFile;
  std::string error;
  bool started = false;
};
