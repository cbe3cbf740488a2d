// xpServerHttp: the reference server's HTTP and TLS wiring. It builds the HTTPS server (from
// certificate files or a generated identity) and the plain-HTTP report server, sets their
// limits and time-outs, routes the endpoints, binds the ports and runs each accept loop on
// its own thread.
//
// Thread safety: start() and stop() belong to the owner and must not race each other; the
// ports may be read from any thread after start() returned. The endpoints must outlive the
// object.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "server/xpReferenceServer.h"
#include "server/xpServerEndpoints.h"
#include "server/xpTlsIdentity.h"

class xpServerHttp {
 public:
  xpServerHttp(const xpReferenceServer::Options& options, xpServerEndpoints& endpoints);
  ~xpServerHttp();  // stops
  xpServerHttp(const xpServerHttp&) = delete;
  xpServerHttp& operator=(const xpServerHttp&) = delete;

  // Serves `identity` when given, else Options::certFile and keyFile. Returns false with
  // `error` set when TLS cannot be set up, a port cannot be bound or a loop does not start.
  bool start(const xpTlsIdentity* identity, std::string* error);
  // Closes the ports and joins the accept loops. Idempotent.
  void stop();

  int httpsPort() const { return httpsPort_; }
  int reportPort() const { return reportPort_; }

 private:
  void configure(httplib::Server& server) const;

  const xpReferenceServer::Options& options_;
  xpServerEndpoints& endpoints_;
  std::unique_ptr<httplib::SSLServer> https_;
  std::unique_ptr<httplib::Server> reports_;
  std::thread httpsThread_, reportThread_;
  int httpsPort_ = 0, reportPort_ = 0;
};
