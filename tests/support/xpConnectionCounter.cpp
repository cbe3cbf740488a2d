/*
 * Counts connections on a loopback listener served by its own thread. The constructor settles fd_
 * and port_ before starting that thread, and the destructor joins it before closing fd_, so the
 * loop never polls a closed descriptor.
 */
#include "support/xpConnectionCounter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 50;  // how soon the accept loop notices the destructor

}  // namespace

xpConnectionCounter::xpConnectionCounter() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0 here, which makes bind pick a free port; getsockname then reads the choice
  // back into address.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { acceptLoop(); });
}

xpConnectionCounter::~xpConnectionCounter() {
  stopping_.store(true);
  // No thread exists if the constructor gave up early, and joining one then would throw.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string xpConnectionCounter::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void xpConnectionCounter::acceptLoop() {
  while (!stopping_.load()) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    count_.fetch_add(1);
    ::close(connection);
  }
}
