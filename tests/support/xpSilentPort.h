// xpSilentPort: a port on 127.0.0.1 that completes TCP connections but never reads or
// answers (it listens and never accepts), so a client's request stalls until its own time
// limit. Once closed, connections to it are refused. Use from one thread.
#pragma once

#include <string>

class xpSilentPort {
 public:
  xpSilentPort();  // port() is 0 if no port could be bound
  ~xpSilentPort();
  xpSilentPort(const xpSilentPort&) = delete;
  xpSilentPort& operator=(const xpSilentPort&) = delete;

  void close();
  int port() const { return port_; }
  std::string host() const;  // "127.0.0.1:<port>"

 private:
  int fd_ = -1;
  int port_ = 0;
};
