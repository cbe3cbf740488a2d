// The system's source of network-change events for xpNetworkWatcher.
//   Linux: a netlink route socket subscribed to address and route changes (IPv4 and IPv6);
//          an overrun of its queue counts as a change, since events were lost.
//   Windows: NotifyAddrChange, re-armed after each notification.
// Each source wakes from stop() through a second handle it waits on (a pipe, an event).
#include "xpNetworkWatcher.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#elif defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#endif

namespace {

#if defined(__linux__)

class NetlinkSource : public xpNetworkWatcher::Source {
 public:
  ~NetlinkSource() override {
    if (socket_ >= 0) ::close(socket_);
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool open() {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    return ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0;
  }

  xpNetworkWatcher::Wait wait(std::chrono::milliseconds timeout) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      if (stopped_.load()) return xpNetworkWatcher::Wait::stopped;
      int waitMs = -1;
      if (timeout.count() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return xpNetworkWatcher::Wait::quiet;
        waitMs = static_cast<int>(left.count());
      }
      pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int n = ::poll(fds, 2, waitMs);
      if (n < 0 && errno != EINTR) return xpNetworkWatcher::Wait::stopped;
      if (stopped_.load() || (fds[1].revents & POLLIN) != 0) {
        return xpNetworkWatcher::Wait::stopped;
      }
      if (n > 0 && (fds[0].revents & (POLLIN | POLLERR)) != 0 && drain()) {
        return xpNetworkWatcher::Wait::change;
      }
    }
  }

  void stop() override {
    stopped_.store(true);
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }

 private:
  // Reads every queued message; true when one told of an address or a route.
  bool drain() {
    bool change = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == ENOBUFS) {  // the kernel dropped events: something changed
          change = true;
          continue;
        }
        return change;  // EAGAIN: nothing more queued
      }
      size_t left = static_cast<size_t>(got);
      for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        switch (h->nlmsg_type) {
          case RTM_NEWADDR:
          case RTM_DELADDR:
          case RTM_NEWROUTE:
          case RTM_DELROUTE:
            change = true;
            break;
          default:
            break;
        }
      }
    }
  }

  int socket_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
};

#elif defined(_WIN32)

class AddressChangeSource : public xpNetworkWatcher::Source {
 public:
  ~AddressChangeSource() override {
    if (armed_) CancelIPChangeNotify(&overlapped_);
    if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
    if (stop_ != nullptr) CloseHandle(stop_);
  }

  bool open() {
    overlapped_.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return overlapped_.hEvent != nullptr && stop_ != nullptr && arm();
  }

  xpNetworkWatcher::Wait wait(std::chrono::milliseconds timeout) override {
    if (!armed_ && !arm()) return xpNetworkWatcher::Wait::stopped;
    const HANDLE handles[2] = {stop_, overlapped_.hEvent};
    const DWORD waitMs = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(timeout.count());
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, waitMs);
    if (r == WAIT_OBJECT_0 + 1) {
      armed_ = false;  // a notification fires once
      return xpNetworkWatcher::Wait::change;
    }
    if (r == WAIT_TIMEOUT) return xpNetworkWatcher::Wait::quiet;
    return xpNetworkWatcher::Wait::stopped;
  }

  void stop() override { SetEvent(stop_); }

 private:
  bool arm() {
    HANDLE ignored = nullptr;
    const DWORD r = NotifyAddrChange(&ignored, &overlapped_);
    armed_ = r == ERROR_IO_PENDING;
    return armed_;
  }

  OVERLAPPED overlapped_{};
  HANDLE stop_ = nullptr;
  bool armed_ = false;
};

#endif

}  // namespace

std::unique_ptr<xpNetworkWatcher::Source> xpNetworkWatcher::systemSource() {
#if defined(__linux__)
  auto source = std::make_unique<NetlinkSource>();
  if (!source->open()) return nullptr;
  return source;
#elif defined(_WIN32)
  auto source = std::make_unique<AddressChangeSource>();
  if (!source->open()) return nullptr;
  return source;
#else
  return nullptr;
#endif
}
