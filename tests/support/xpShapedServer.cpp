/*
 * Generates a CA and a leaf certificate of the requested shape, writes them as files named after
 * the given prefix, and starts a reference server that uses the leaf.
 */
#include "support/xpShapedServer.h"

xpShapedServer::xpShapedServer(const TempDir& dir, const std::string& name,
                               const xpTlsIdentity::Shape& shape,
                               xpReferenceServer::Options options) {
  xpTlsIdentity identity;
  caFile = dir.filePath(name + "-ca.pem");
  options.certFile = dir.filePath(name + "-cert.pem");
  options.keyFile = dir.filePath(name + "-key.pem");
  if (!xpTlsIdentity::generate(identity, shape, &error) ||
      !identity.writeFiles(caFile, options.certFile, options.keyFile, &error)) {
    // Here server stays null and started false, with the reason in error. Check started before
    // calling host(), which dereferences server.
    return;
  }
  server = std::make_unique<xpReferenceServer>(options);
  started = server->start(&error);
}

std::string xpShapedServer::host() const {
  return "127.0.0.1:" + std::to_string(server->httpsPort());
}

xpTlsIdentity::Shape xpShapedServer::expired() {
  xpTlsIdentity::Shape shape;
  shape.leafNotBeforeSeconds = -3 * 86400;
  shape.leafNotAfterSeconds = -86400;
  return shape;
}

xpTlsIdentity::Shape xpShapedServer::otherName() {
  xpTlsIdentity::Shape shape;
  shape.leafNames = "DNS:files.example";
  return shape;
}
