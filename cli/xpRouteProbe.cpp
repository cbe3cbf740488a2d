/*
 * Reduces one connect() on a short-lived UDP socket to a yes or no, with every doubtful outcome
 * counted as yes.
 */
#include "xpRouteProbe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

bool xpRouteProbe::reachable(const std::string& ipv4, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // A port outside 1 to 65535 becomes 443; the 16-bit cast would otherwise turn 70000 into 4464.
  to.sin_port = htons(static_cast<unsigned short>(port > 0 && port < 65536 ? port : 443));
  if (inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return true;
#ifdef _WIN32
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return true;
  // The error is read before closesocket, which could replace it.
  const bool unreachable = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                           WSAGetLastError() == WSAENETUNREACH;
  closesocket(s);
#else
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  const bool unreachable =
      ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno == ENETUNREACH;
  ::close(s);
#endif
  return !unreachable;
}
