#include "transport/mcpwCorkedSockets.h"

#include <algorithm>

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "common/xpMutexLock.h"

namespace mcpw {

namespace {

#if defined(__linux__)
long portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

// The local and remote ports of a connected TCP socket; false (ports untouched) while it is
// not connected.
bool connectionPorts(curl_socket_t socket, long& local, long& remote) {
  sockaddr_storage peer{}, own{};
  socklen_t peerLength = sizeof(peer), ownLength = sizeof(own);
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      portOf(peer) == 0 || portOf(own) == 0) {
    return false;
  }
  local = portOf(own);
  remote = portOf(peer);
  return true;
}

void setCork(curl_socket_t socket, int on) {
  ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
}
#endif

}  // namespace

void CorkedSockets::opened(curl_socket_t socket) {
  xpMutexLock lock(lock_);
  sockets_.push_back(Entry{socket, 0, 0, false});
}

void CorkedSockets::closed(curl_socket_t socket) {
  xpMutexLock lock(lock_);
  // A closed socket's number may come back for a new connection: it must not be uncorked
  // (or looked up) under its old entry.
  sockets_.erase(std::remove_if(sockets_.begin(), sockets_.end(),
                                [socket](const Entry& entry) { return entry.socket == socket; }),
                 sockets_.end());
}

void CorkedSockets::corkFor(CURL* easy) {
  long local = 0, remote = 0;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local) != CURLE_OK) return;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remote) != CURLE_OK) return;
  corkConnection(local, remote);
}

void CorkedSockets::corkConnection(long localPort, long remotePort) {
#if defined(__linux__)
  if (localPort <= 0 || remotePort <= 0) return;
  xpMutexLock lock(lock_);
  for (Entry& entry : sockets_) {
    // A socket's ports are fixed once it is connected; look them up once.
    if (entry.localPort == 0 &&
        !connectionPorts(entry.socket, entry.localPort, entry.remotePort)) {
      continue;
    }
    if (entry.localPort != localPort || entry.remotePort != remotePort) continue;
    if (!entry.corked) {
      setCork(entry.socket, 1);
      entry.corked = true;
    }
    return;
  }
#else
  (void)localPort;
  (void)remotePort;
#endif
}

void CorkedSockets::releaseAll() {
#if defined(__linux__)
  xpMutexLock lock(lock_);
  for (Entry& entry : sockets_) {
    if (!entry.corked) continue;
    setCork(entry.socket, 0);
    entry.corked = false;
  }
#endif
}

}  // namespace mcpw
