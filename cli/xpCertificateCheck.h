// xpCertificateCheck: what was wrong with the server's certificate when a transfer failed its
// verification (libcurl result 60, one code for every kind). The kinds have different fixes:
// an unknown CA is fixed with --ca, an expired certificate or one issued for another name
// only by the server (or the computer's clock).
//
// fromTrace reads libcurl's account of the transfer (OpenSSL's or Schannel's words); the
// library logs it cut to about 1 KiB, which can drop the one line that tells. probe (Linux,
// with OpenSSL) then asks the server itself: it connects, takes the certificate the server
// presents and verifies it against the same CA file and host name. Any thread; probe blocks
// for at most timeoutMs per step.
#pragma once

#include <string>

enum class xpCertificateProblem { unknown, untrusted, outsideValidity, nameMismatch };

class xpCertificateCheck {
 public:
  static xpCertificateProblem fromTrace(const std::string& trace);
  // caFile empty: the system's store, as libcurl uses it. unknown when the server cannot be
  // reached, the certificate verifies, or the platform has no OpenSSL (Windows).
  static xpCertificateProblem probe(const std::string& host, int port, const std::string& caFile,
                                    int timeoutMs);
};
