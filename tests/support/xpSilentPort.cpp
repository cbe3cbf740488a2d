/*
 * Listens on a loopback TCP port without accepting, so a client can connect through the backlog
 * but gets no answer.
 */
#include "support/xpSilentPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

xpSilentPort::xpSilentPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then reveals.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::listen(fd_, 8) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

xpSilentPort::~xpSilentPort() { close(); }

void xpSilentPort::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close, such as the destructor's, do nothing.
  fd_ = -1;
}

std::string xpSilentPort::host() const { return "127.0.0.1:" + std::to_string(port_); }
