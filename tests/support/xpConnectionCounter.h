// xpConnectionCounter: a TCP listener on 127.0.0.1 (a port picked by the kernel) that accepts
// every connection, counts it and closes it at once. Tests name it where nothing should ever
// connect (a proxy the library must not use) and check the count stays 0.
//
// Thread-safety: construct and destroy on one thread; count() and port() from any thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class xpConnectionCounter {
 public:
  xpConnectionCounter();  // port() is 0 if no port could be bound
  ~xpConnectionCounter();
  xpConnectionCounter(const xpConnectionCounter&) = delete;
  xpConnectionCounter& operator=(const xpConnectionCounter&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  int count() const { return count_.load(); }

 private:
  void acceptLoop();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
