// xpHttp2Frontend: Debian's nghttpx (nghttp2-proxy) on 127.0.0.1 as a TLS frontend that
// speaks HTTP/2 (offered by ALPN, as a real HTTP/2 server does) and relays every stream to a
// local HTTPS server over HTTP/1.1, one backend connection per concurrent request. Tests point
// the library at it to see what it does on a multiplexed connection while the server behind
// it records what arrived. The frontend serves the given certificate, so a client verifies it
// against that certificate's CA as usual.
//
// Use from the test's thread. The destructor stops nghttpx (bounded wait).
#pragma once

#include <string>

class xpHttp2Frontend {
 public:
  // Starts nghttpx in front of 127.0.0.1:backendPort; port() is 0 if it did not come up.
  xpHttp2Frontend(int backendPort, const std::string& certFile, const std::string& keyFile);
  ~xpHttp2Frontend();
  xpHttp2Frontend(const xpHttp2Frontend&) = delete;
  xpHttp2Frontend& operator=(const xpHttp2Frontend&) = delete;

  int port() const { return port_; }
  // Why it did not come up, for the assertion message.
  const std::string& error() const { return error_; }

 private:
  bool startOn(int port, int backendPort, const std::string& certFile, const std::string& keyFile);

  int pid_ = -1;
  int port_ = 0;
  std::string error_;
};
