// xpTestTlsFiles: a throw-away CA and a server certificate for IP:127.0.0.1 and
// DNS:localhost (xpTlsIdentity), written as PEM files into a fresh temporary directory, for
// local HTTPS servers and for clients that trust the CA through a CA file. Plain data once
// made; the shared set is made once per process and safe to read from any thread.
#pragma once

#include <string>

struct xpTestTlsFiles {
  std::string directory;
  std::string caFile;
  std::string certFile;
  std::string keyFile;

  // A fresh identity; empty paths when OpenSSL or the file system failed.
  static xpTestTlsFiles make();
  // The process's identity, made on first use.
  static const xpTestTlsFiles& shared();
};
