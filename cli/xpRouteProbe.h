// xpRouteProbe: whether this machine has a route to an address right now, asked of the kernel
// without sending a packet: connect() on a UDP socket only looks the route up, and fails with
// "network unreachable" when there is none (the address removed, the link down, no default
// route). A route says nothing about the server answering; its absence says that no try can
// reach it. Any thread.
#pragma once

#include <string>

class xpRouteProbe {
 public:
  // False only when the kernel says the network is unreachable; true for anything it cannot
  // ask about (not a dotted IPv4 address, no socket).
  static bool reachable(const std::string& ipv4, int port);
};
