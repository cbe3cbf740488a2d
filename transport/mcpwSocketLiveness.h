// mcpw::SocketLiveness: how a connection whose peer is gone is noticed in seconds rather than
// at the request's time limit (90 s for uploads), without cutting a request that is alive.
//
// A connection dies silently when the link goes away and the server or a middlebox forgets
// it meanwhile (a laptop that slept, a NAT that timed out, a server restarted behind a
// balancer): nothing will ever answer on it. Two kernel signals cover the two states it can
// be left in:
//   - nothing in flight (the request is sent and waits for its answer, or is held by the
//     rate limit): TCP keepalive probes after kKeepIdleSeconds, every kKeepIntervalSeconds.
//     A live peer's kernel answers them, so a slow answer or a held upload is never cut; a
//     peer that forgot the connection answers with a reset once the link is back, which ends
//     the request at once.
//   - data in flight: probes are not sent while data waits for its acknowledgement, and
//     retransmissions back off to minutes. TCP_USER_TIMEOUT ends a connection whose sent
//     data (or probes) went unacknowledged for kUnacknowledgedLimitMs; any acknowledgement,
//     however slow the link, starts that time again, so a moving transfer is not cut.
// The ended request fails with a transport code and is re-sent under the usual retry rule.
// A stall limit on bytes moving (CURLOPT_LOW_SPEED_LIMIT) would instead cut a request held
// by the rate limit or waiting on a slow server, and the session's socket watchdog only acts
// when no socket exists at all.
//
// TCP_USER_TIMEOUT is Linux's; elsewhere only keepalive applies.
#pragma once

#include <curl/curl.h>

namespace mcpw {

class SocketLiveness {
 public:
  static constexpr long kKeepIdleSeconds = 10;
  static constexpr long kKeepIntervalSeconds = 5;
  static constexpr unsigned kUnacknowledgedLimitMs = 30000;

  // Sets keepalive and the socket hook below on an easy handle.
  static void applyTo(CURL* handle);
  // What the hook does to each new connection's socket; false if the system refused.
  static bool applyToSocket(curl_socket_t socket);

 private:
  static int socketHook(void* clientp, curl_socket_t socket, curlsocktype purpose);
};

}  // namespace mcpw
