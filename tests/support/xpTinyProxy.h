// xpTinyProxy: a tinyproxy (/usr/bin/tinyproxy) on 127.0.0.1 for proxy tests, started in the
// foreground (-d) with a configuration written to a fresh temporary directory: one port picked
// free, access from 127.0.0.1 only, Basic authentication with the given user and password
// (none when user is empty), CONNECT allowed to every port. The destructor stops it (SIGTERM,
// then SIGKILL after a bounded wait) and removes the directory.
//
// Thread-safety: construct and destroy on one thread; port() from any thread.
#pragma once

#include <sys/types.h>

#include <string>

class xpTinyProxy {
 public:
  xpTinyProxy(const std::string& user, const std::string& password);
  ~xpTinyProxy();

  xpTinyProxy(const xpTinyProxy&) = delete;
  xpTinyProxy& operator=(const xpTinyProxy&) = delete;

  // True once the proxy accepts connections.
  bool running() const { return running_; }
  int port() const { return port_; }
  // The proxy's own log, for diagnosing a failed test.
  std::string logText() const;

 private:
  std::string directory_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool running_ = false;
};
