// mcpw::CorkedSockets: lets one pass of a session's loop send a form's file bytes in full TCP
// segments. OpenSSL hands every TLS record (16 KiB at most) to the socket on its own, and
// with Nagle off each becomes a segment that the loop thread carries through the whole
// loopback or NIC path. While a transfer fills libcurl's upload buffer from a large field,
// its socket is corked (Linux TCP_CORK); after the pass, every corked socket is released,
// which sends what is left at once. No byte waits longer than the pass that wrote it.
//
// The session records the sockets it opens and closes (its libcurl socket hooks); a
// transfer's socket is found by the local and remote ports libcurl reports for it.
// Elsewhere than Linux the class does nothing.
//
// Threads: corkFor and releaseAll on the session's loop thread; opened and closed on
// whichever thread runs libcurl's socket hooks. The lock guards the socket table only and is
// a leaf: nothing is called while it is held.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "common/xpMutex.h"

namespace mcpw {

class CorkedSockets {
 public:
  void opened(curl_socket_t socket);
  void closed(curl_socket_t socket);

  // Corks the socket of the transfer on `easy` until the next releaseAll.
  void corkFor(CURL* easy);
  // Corks the recorded socket whose connection has these local and remote ports; a port
  // pair that matches none (a socket not opened through this session) corks nothing.
  void corkConnection(long localPort, long remotePort);
  // Uncorks every socket corked since the last call.
  void releaseAll();

 private:
  struct Entry {
    curl_socket_t socket;
    long localPort;   // both 0 until found after the connect
    long remotePort;
    bool corked;
  };

  xpMutex lock_;
  std::vector<Entry> sockets_ GUARDED_BY(lock_);
};

}  // namespace mcpw
