/*
 * Binds a loopback socket on a free port and gives its address as text, without ever listening on
 * it. The object holds the socket from a successful open until its destructor closes it.
 */
#include "xpClosedPort.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
using AddressLength = int;
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
using AddressLength = socklen_t;
#endif

}  // namespace

xpClosedPort::~xpClosedPort() {
  // The member's default equals kNoSocket, so an object that never opened closes nothing.
  if (static_cast<Socket>(socket_) != kNoSocket) closeSocket(static_cast<Socket>(socket_));
}

std::string xpClosedPort::open() {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::string();
#endif
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return std::string();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the chosen port back.
  address.sin_port = 0;
  AddressLength length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(s);
    return std::string();
  }
  // Kept once both calls have worked; on failure the socket is already closed.
  socket_ = s;
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}
