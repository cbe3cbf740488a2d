/*
 * Names the reason a server certificate was refused, in two independent ways. fromLibrary only
 * translates a code the library already produced. probe opens its own TLS connection: connectTo
 * supplies the socket, OpenSSL verifies the chain and name during the handshake, and
 * fromVerifyResult turns the outcome into the enum. A step that fails along the way ends in
 * unknown, so a setup or network error is not reported as a certificate fault.
 */
#include "xpCertificateCheck.h"

#include "xpupload.h"

#include <cerrno>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#endif

namespace {

#ifndef _WIN32
// A connected TCP socket, or -1; connecting and each later read or write wait timeoutMs.
int connectTo(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Stops at the first address that connects; a failed one puts fd back to -1 so the next is
  // tried. Each address gets its own wait: three silent ones at 5000 ms take about 15 s.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    // A non-blocking connect also turns writable when it fails, so SO_ERROR has to tell the two
    // apart. A poll that times out returns 0 and counts as not connected.
    if (!connected && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      connected = ::poll(&p, 1, timeoutMs) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    // Blocking mode again, since the handshake relies on blocking reads and writes and the
    // timeouts set below have no effect on a non-blocking socket.
    fcntl(fd, F_SETFL, flags);
    if (!connected) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  return fd;
}

// X509_V_OK gives unknown because a certificate that verifies here explains nothing about the
// failure. Codes without a case of their own, such as a missing issuer or a self-signed
// certificate, count as untrusted.
xpCertificateProblem fromVerifyResult(long result) {
  switch (result) {
    case X509_V_OK:
      return xpCertificateProblem::unknown;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return xpCertificateProblem::outsideValidity;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return xpCertificateProblem::nameMismatch;
    default:
      return xpCertificateProblem::untrusted;
  }
}
#endif

}  // namespace

xpCertificateProblem xpCertificateCheck::fromLibrary(int tlsCheck) {
  switch (tlsCheck) {
    case XPUPLOAD_TLS_UNTRUSTED:
      return xpCertificateProblem::untrusted;
    case XPUPLOAD_TLS_EXPIRED:
      return xpCertificateProblem::outsideValidity;
    case XPUPLOAD_TLS_NAME_MISMATCH:
      return xpCertificateProblem::nameMismatch;
    default:
      return xpCertificateProblem::unknown;
  }
}

#ifdef _WIN32
xpCertificateProblem xpCertificateCheck::probe(const std::string&, int, const std::string&, int) {
  return xpCertificateProblem::unknown;
}
#else
xpCertificateProblem xpCertificateCheck::probe(const std::string& host, int port,
                                               const std::string& caFile, int timeoutMs) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  if (!context) return xpCertificateProblem::unknown;
  // The handshake goes on whatever the verification finds; its result is read afterwards.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  const int loaded = caFile.empty()
                         ? SSL_CTX_set_default_verify_paths(context.get())
                         : SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
  // Going on without CA data would make good chains look untrusted.
  if (loaded != 1) return xpCertificateProblem::unknown;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  if (!ssl) return xpCertificateProblem::unknown;
  in_addr v4{};
  in6_addr v6{};
  const bool literal = inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
                       inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  // Must precede the handshake, which does the name check. An address is compared with the
  // certificate's IP entries and sent without SNI, which allows only DNS names.
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
  } else {
    SSL_set1_host(ssl.get(), host.c_str());
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  }
  const int fd = connectTo(host, port, timeoutMs);
  if (fd < 0) return xpCertificateProblem::unknown;
  xpCertificateProblem problem = xpCertificateProblem::unknown;
  if (SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1) {
    problem = fromVerifyResult(SSL_get_verify_result(ssl.get()));
    SSL_shutdown(ssl.get());
  }
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it; the SSL
  // object goes first, while its descriptor is still open.
  ssl.reset();
  ::close(fd);
  return problem;
}
#endif
