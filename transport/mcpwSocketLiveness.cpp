/*
 * Keepalive is set through libcurl's own options, while the limit on unacknowledged data goes
 * straight to setsockopt from a hook that libcurl calls once it has created a socket.
 */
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
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &SocketLiveness::socketHook);
}

bool SocketLiveness::applyToSocket(curl_socket_t socket) {
#if defined(__linux__) && defined(TCP_USER_TIMEOUT)
  // setsockopt reads the value through a pointer, and this option takes an unsigned int of
  // milliseconds.
  const unsigned limit = kUnacknowledgedLimitMs;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit) == 0;
#else
  (void)socket;
  // Nothing was refused, so a platform without the option reports success.
  return true;
#endif
}

int SocketLiveness::socketHook(void*, curl_socket_t socket, curlsocktype purpose) {
  // A refusal leaves the connection as it would be without the limit: keep it.
  if (purpose == CURLSOCKTYPE_IPCXN) (void)applyToSocket(socket);
  return CURL_SOCKOPT_OK;
}

}  // namespace mcpw
