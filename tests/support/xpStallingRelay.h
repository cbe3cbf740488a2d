// xpStallingRelay: a TCP relay on 127.0.0.1 (on a port the kernel picks) in front of a local
// server, playing the peers a live transfer must outlast and a dead one it must notice. Once
// a connection has relayed `afterBytes` of the client's bytes, the relay stops reading them
// for a while (its small receive buffer fills, so the client's kernel sees a zero window and
// probes it), reads them at a trickle, or resets the connection. TLS passes through
// untouched, so the client still verifies the server behind the relay. The answer direction
// is always relayed at once.
//
// Thread-safety: every member may be called from any thread; each connection runs on a
// thread of its own, joined by the destructor (each wait inside is bounded).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class xpStallingRelay {
 public:
  enum class Act { Pass, Hold, Trickle, Reset };
  struct Behaviour {
    Act act = Act::Pass;
    size_t afterBytes = 0;                   // client bytes relayed on a connection first
    std::chrono::milliseconds holdFor{0};    // Hold: nothing read for so long, then Pass
    size_t trickleBytes = 0;                 // Trickle: at most so many bytes read ...
    std::chrono::milliseconds trickleEvery{0};  // ... per this time, to the end
  };

  // receiveBufferBytes is the relay's receive buffer towards the client (the kernel doubles
  // it); port() is 0 if no port could be bound.
  xpStallingRelay(int targetPort, Behaviour behaviour, int receiveBufferBytes = 4096);
  ~xpStallingRelay();
  xpStallingRelay(const xpStallingRelay&) = delete;
  xpStallingRelay& operator=(const xpStallingRelay&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Whether some connection has begun its act (held, trickled or reset).
  bool acted() const { return acted_.load(); }

 private:
  void acceptLoop();
  void relay(int client);

  // Constant after construction.
  const int targetPort_;
  const Behaviour behaviour_;
  int listenFd_ = -1;
  int port_ = 0;

  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> acted_{false};
  std::thread acceptThread_;
  std::mutex threadsLock_;
  std::vector<std::thread> threads_;  // guarded by threadsLock_
};
