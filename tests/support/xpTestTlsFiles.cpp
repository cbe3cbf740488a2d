/*
 * Generates a TLS identity, writes it to three PEM files and fills in the paths only after all the
 * writes succeeded.
 */
#include "support/xpTestTlsFiles.h"

#include <stdlib.h>

#include "server/xpTlsIdentity.h"

xpTestTlsFiles xpTestTlsFiles::make() {
  xpTestTlsFiles files;
  xpTlsIdentity identity;
  char pattern[] = "/tmp/xptls.XXXXXX";
  if (!xpTlsIdentity::generate(identity) || ::mkdtemp(pattern) == nullptr) return files;
  const std::string directory = pattern;
  const std::string ca = directory + "/ca.pem";
  const std::string cert = directory + "/server.pem";
  const std::string key = directory + "/server.key";
  if (!identity.writeFiles(ca, cert, key)) return files;
  files.directory = directory;
  files.caFile = ca;
  files.certFile = cert;
  files.keyFile = key;
  return files;
}

const xpTestTlsFiles& xpTestTlsFiles::shared() {
  // A failed result is kept too: later calls return the same empty paths without another try.
  static const xpTestTlsFiles files = make();
  return files;
}
