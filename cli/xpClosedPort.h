// xpClosedPort: a loopback port that nobody can listen on, for statistics that must go
// nowhere. The library has no switch to turn reporting off and an empty report host means the
// service's default, so with --server and no --report-host the tool points the reports here:
// the socket is bound but never listens, so each report's connection is refused at once, no
// byte leaves the machine, and no other program can take the port while the tool runs.
// Main thread; keep the object alive until the library is finished.
#pragma once

#include <string>

class xpClosedPort {
 public:
  xpClosedPort() = default;
  ~xpClosedPort();
  xpClosedPort(const xpClosedPort&) = delete;
  xpClosedPort& operator=(const xpClosedPort&) = delete;

  // Binds 127.0.0.1 on a free port; "127.0.0.1:PORT", or empty when that fails.
  std::string open();

 private:
#ifdef _WIN32
  unsigned long long socket_ = ~0ULL;  // SOCKET; INVALID_SOCKET when closed
#else
  int socket_ = -1;
#endif
};
