/*
 * Forwards TCP between clients and a local port, and disturbs the client-to-server direction once
 * a set number of client bytes has passed. One thread accepts connections and starts a relay
 * thread for each. These loops poll with a short time-out and check stopping_ between rounds,
 * which lets the destructor join them. Bytes from the server keep flowing to the client during a
 * hold or a trickle.
 */
#include "support/xpStallingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 20;  // how soon a connection sees the relay stopping
constexpr size_t kChunk = 16384;

// Writes all of `size` bytes, within the socket's send time-out; false on failure.
bool writeAll(int fd, const char* data, size_t size) {
  // One send may take only part of the data: if 10000 of 16384 bytes go out, the next round sends
  // the remaining 6384.
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// The relay loop checks stopping_ only between writes. Without this limit, a peer that stops
// reading could block a send, and with it the destructor's join, indefinitely.
void boundWrites(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

xpStallingRelay::xpStallingRelay(int targetPort, Behaviour behaviour, int receiveBufferBytes)
    : targetPort_(targetPort), behaviour_(behaviour) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return;
  // Set before listen, so that accepted connections inherit it and the window scale fits it.
  ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  sockaddr_in address{};
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

xpStallingRelay::~xpStallingRelay() {
  stopping_.store(true);
  // The accept thread ends first, so that no relay thread can be added after the list is swapped
  // out.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsLock_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void xpStallingRelay::acceptLoop() {
  while (!stopping_.load()) {
    pollfd listening{listenFd_, POLLIN, 0};
    if (::poll(&listening, 1, kPollMs) <= 0) continue;
    const int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    connections_.fetch_add(1);
    std::lock_guard<std::mutex> lock(threadsLock_);
    threads_.emplace_back([this, client] { relay(client); });
  }
}

void xpStallingRelay::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<uint16_t>(targetPort_));
  if (server < 0 ||
      ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  boundWrites(client);
  boundWrites(server);
  size_t relayed = 0;       // client bytes passed on
  bool acting = false;      // afterBytes reached
  Clock::time_point actedAt{};
  Clock::time_point nextTrickle{};
  char buffer[kChunk];
  bool open = true;
  while (open && !stopping_.load()) {
    const Clock::time_point now = Clock::now();
    size_t allowance = kChunk;  // client bytes that may be read now
    if (!acting) {
      // Reads are capped so that relayed lands exactly on afterBytes and the subtraction cannot
      // wrap. With afterBytes at 20000, a full first read of 16384 leaves an allowance of 3616,
      // then 0, which triggers the act.
      if (behaviour_.act != Act::Pass) allowance = std::min(allowance, behaviour_.afterBytes - relayed);
      if (allowance == 0) {
        acting = true;
        acted_.store(true);
        actedAt = now;
        nextTrickle = now;
        if (behaviour_.act == Act::Reset) {
          const linger abort{1, 0};  // close with a reset, not a FIN
          ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          break;
        }
      }
    }
    if (acting) {
      if (behaviour_.act == Act::Hold) {
        allowance = now - actedAt < behaviour_.holdFor ? 0 : kChunk;
      } else if (behaviour_.act == Act::Trickle) {
        allowance = now >= nextTrickle ? std::min(kChunk, behaviour_.trickleBytes) : 0;
      }
    }
    // With no allowance, POLLIN is not requested for the client, so its bytes wait in the socket
    // buffers and the sender stalls once those fill. The time-out also brings the loop round to
    // notice that a hold has ended or a trickle is due.
    pollfd fds[2] = {{server, POLLIN, 0}, {client, static_cast<short>(allowance ? POLLIN : 0), 0}};
    if (::poll(fds, 2, kPollMs) <= 0) continue;
    if (fds[0].revents != 0) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      // End of stream or a failure on either socket ends the loop, which closes both.
      open = got > 0 && writeAll(client, buffer, static_cast<size_t>(got));
    }
    if (open && allowance > 0 && fds[1].revents != 0) {
      const ssize_t got = ::recv(client, buffer, allowance, 0);
      open = got > 0 && writeAll(server, buffer, static_cast<size_t>(got));
      if (got > 0) {
        relayed += static_cast<size_t>(got);
        if (acting && behaviour_.act == Act::Trickle) nextTrickle = now + behaviour_.trickleEvery;
      }
    }
  }
  ::close(client);
  ::close(server);
}
