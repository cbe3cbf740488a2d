// xpCertificateCheck: what was wrong with the server's certificate when a transfer failed its
// verification (libcurl result 60, one code for every kind). The kinds have different fixes:
// an unknown CA is fixed with --ca, an expired certificate or one issued for another name
// only by the server (or the computer's clock).
//
// fromLibrary reads the library's finding (the task details' tls_check, from libcurl's verify
// result and words). Where that did not tell (XPUPLOAD_TLS_OTHER, a TLS stack whose words the
// library does not know), probe (Linux, with OpenSSL) asks the server itself: it connects,
// takes the certificate the server presents and verifies it against the same CA file and host
// name. Any thread; probe blocks for at most timeoutMs per step.
#pragma once

#include <string>

enum class xpCertificateProblem { unknown, untrusted, outsideValidity, nameMismatch };

class xpCertificateCheck {
 public:
  // tlsCheck: an xpupload_tls_check.
  static xpCertificateProblem fromLibrary(int tlsCheck);
  // caFile empty: the system's store, as libcurl uses it. unknown when the server cannot be
  // reached, the certificate verifies, or the platform has no OpenSSL (Windows).
  static xpCertificateProblem probe(const std::string& host, int port, const std::string& caFile,
                                    int timeoutMs);
};
