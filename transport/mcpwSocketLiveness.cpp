#include "transport/mcpwSocketLiveness.h"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace mcpw {

void SocketLiveness::applyTo(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepIdleSeconds);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepIntervalSeconds);
}

bool SocketLiveness::applyToSocket(curl_socket_t socket) {
#if defined(__linux__)
#ifndef TCP_RTO_MAX_MS
  constexpr int TCP_RTO_MAX_MS = 44;  // Linux 6.15; older headers lack it
#endif
  const int cap = kRetransmitCapMs;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_RTO_MAX_MS, &cap, sizeof cap) == 0;
#else
  (void)socket;
  return false;
#endif
}

}  // namespace mcpw
