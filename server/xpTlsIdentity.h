// xpTlsIdentity: a throw-away certificate authority and a server certificate it signed, made
// with OpenSSL at run time, so that local servers and their clients verify TLS for real
// without any certificate checked into the tree.
//
// The server certificate names IP:127.0.0.1 and DNS:localhost; a client trusts it by loading
// caCertPem as its only CA. Keys are EC P-256. A value is plain data: safe to copy and to
// read from several threads; generate() may run on any thread.
#pragma once

#include <string>

#include "server/xpOpenSslHandles.h"

class xpTlsIdentity {
 public:
  std::string caCertPem;      // the self-signed CA certificate
  std::string serverCertPem;  // leaf certificate signed by the CA
  std::string serverKeyPem;   // the leaf's private key, unencrypted PKCS#8

  // A fresh CA and server certificate, valid from an hour ago for `validDays`.
  // Returns false and sets `error` (if given) when OpenSSL fails.
  static bool generate(xpTlsIdentity& out, std::string* error = nullptr, int validDays = 30);

  // The server certificate's validity, in seconds from now, and the names it lists; the CA
  // is valid from the earlier of an hour ago and the leaf's start for 30 days. Clients' tests
  // make an expired certificate or one for another name with it.
  struct Shape {
    long leafNotBeforeSeconds = -3600;
    long leafNotAfterSeconds = 30L * 86400;
    std::string leafNames = "IP:127.0.0.1,DNS:localhost";
  };
  static bool generate(xpTlsIdentity& out, const Shape& shape, std::string* error = nullptr);

  // Writes the three PEM texts; a path left empty is skipped. The key file is created with
  // mode 0600. Returns false and sets `error` on the first failing write.
  bool writeFiles(const std::string& caPath, const std::string& certPath,
                  const std::string& keyPath, std::string* error = nullptr) const;

  // The server certificate and key parsed from their PEM texts, for a TLS context (which
  // takes references of its own). False when either does not parse.
  bool serverCredentials(xpX509Ptr& cert, xpPkeyPtr& key) const;
};
