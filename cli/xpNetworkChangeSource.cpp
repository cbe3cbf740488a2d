// The system's source of network-change events for xpNetworkWatcher.
//   Linux: a netlink route socket subscribed to link, address and route changes (IPv4 and
//          IPv6). It keeps the links that are up with a carrier, the machine's addresses
//          (link-local and tentative ones left out) and default routes, read whole at the
//          start, and reports a change only when that set changes (a cable out and back in, or
//          a Wi-Fi that drops and rejoins, keeps its addresses but not its carrier): the kernel also announces an address or route whose lifetime a router
//          advertisement merely refreshed, every few minutes on an IPv6 network, and a link-
//          local address finishing its duplicate check; resetting the connections for those
//          would cost every packet in flight a retry. An overrun of the socket's queue counts
//          as a change, since events were lost.
//   Windows: NotifyAddrChange, re-armed after each notification.
// Each source wakes from stop() through a second handle it waits on (a pipe, an event).
#include "xpNetworkWatcher.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#elif defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#endif

namespace {

#if defined(__linux__)

// The addresses and default routes the kernel has told of, each as one key.
class NetworkState {
 public:
  // Applies one message; true when the set changed.
  bool apply(const nlmsghdr* h) {
    std::string key;
    bool add = false;
    switch (h->nlmsg_type) {
      case RTM_NEWADDR:
      case RTM_DELADDR:
        add = h->nlmsg_type == RTM_NEWADDR;
        if (!addressKey(h, &key, &add)) return false;
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        add = h->nlmsg_type == RTM_NEWROUTE;
        if (!defaultRouteKey(h, &key)) return false;
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        if (!linkKey(h, &key, &add)) return false;
        break;
      default:
        return false;
    }
    return add ? keys_.insert(key).second : keys_.erase(key) > 0;
  }

 private:
  // False for an address that says nothing about reaching a server. A tentative address is
  // treated as absent until its check ends (*add false), so its arrival is the change.
  static bool addressKey(const nlmsghdr* h, std::string* key, bool* add) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
    const ifaddrmsg* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (a->ifa_scope == RT_SCOPE_LINK) return false;
    uint32_t flags = a->ifa_flags;
    std::string address;
    int left = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* at = IFA_RTA(a); RTA_OK(at, left); at = RTA_NEXT(at, left)) {
      const char* data = static_cast<const char*>(RTA_DATA(at));
      const size_t size = RTA_PAYLOAD(at);
      if (at->rta_type == IFA_FLAGS && size >= sizeof(uint32_t)) {
        std::memcpy(&flags, data, sizeof flags);
      } else if (at->rta_type == IFA_LOCAL || (at->rta_type == IFA_ADDRESS && address.empty())) {
        address.assign(data, size);
      }
    }
    if ((flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0) *add = false;
    *key = "a" + std::to_string(a->ifa_family) + "/" + std::to_string(a->ifa_index) + "/" +
           std::to_string(a->ifa_prefixlen) + "/" + address;
    return true;
  }

  // A link counts while it is up and has a carrier (IFF_RUNNING: the operational state);
  // the kernel also announces links for statistics and settings, which change nothing here.
  static bool linkKey(const nlmsghdr* h, std::string* key, bool* add) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
    const ifinfomsg* l = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    const unsigned up = IFF_UP | IFF_RUNNING;
    *add = h->nlmsg_type == RTM_NEWLINK && (l->ifi_flags & up) == up;
    *key = "l" + std::to_string(l->ifi_index);
    return true;
  }

  // Default routes of the main table only: the others come and go with every address.
  static bool defaultRouteKey(const nlmsghdr* h, std::string* key) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    const rtmsg* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (r->rtm_dst_len != 0) return false;
    uint32_t table = r->rtm_table;
    std::string gateway, device;
    int left = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* at = RTM_RTA(r); RTA_OK(at, left); at = RTA_NEXT(at, left)) {
      const char* data = static_cast<const char*>(RTA_DATA(at));
      const size_t size = RTA_PAYLOAD(at);
      if (at->rta_type == RTA_TABLE && size >= sizeof(uint32_t)) {
        std::memcpy(&table, data, sizeof table);
      } else if (at->rta_type == RTA_GATEWAY) {
        gateway.assign(data, size);
      } else if (at->rta_type == RTA_OIF) {
        device.assign(data, size);
      }
    }
    if (table != RT_TABLE_MAIN) return false;
    *key = "r" + std::to_string(r->rtm_family) + "/" + device + "/" + gateway;
    return true;
  }

  std::set<std::string> keys_;
};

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
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                      RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    // Subscribed first, then the present state: what changes meanwhile is applied after it.
    if (!readState(RTM_GETLINK) || !readState(RTM_GETADDR) || !readState(RTM_GETROUTE)) {
      return false;
    }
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
  // The kernel's whole table of one kind (a dump), on a socket of its own with a bounded wait.
  bool readState(uint16_t kind) {
    const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) return false;
    const timeval limit{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
      nlmsghdr header;
      rtgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = kind;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = AF_UNSPEC;
    bool done = ::send(s, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request);
    bool ended = false;
    alignas(nlmsghdr) char buffer[16384];
    while (done && !ended) {
      const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
      if (got <= 0) {
        done = false;
        break;
      }
      size_t left = static_cast<size_t>(got);
      for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE) ended = true;
        if (h->nlmsg_type == NLMSG_ERROR) done = false;
        (void)state_.apply(h);
      }
    }
    ::close(s);
    return done;
  }

  // Reads every queued message; true when one changed the addresses or default routes.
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
        if (state_.apply(h)) change = true;
      }
    }
  }

  int socket_ = -1;
  int wake_[2] = {-1, -1};
  NetworkState state_;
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
