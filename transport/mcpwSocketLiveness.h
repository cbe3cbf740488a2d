// mcpw::SocketLiveness: the keepalive every upload and report connection carries, and why
// nothing else is set that could end a connection before its request's time limit.
//
// A live peer may hold a transfer for as long as the request's limit allows (90 s for uploads):
// it may read slowly or not at all for a while (the sender's kernel then probes a zero
// window, and the peer answers every probe), think before it answers, or the upload rate
// limit may hold the request. Any limit of the kernel's own that is shorter than the
// request's would cut such a connection, and libcurl sends the whole request again on a fresh
// connection when a reused one fails before its answer, so one packet would reach the server
// twice. TCP_USER_TIMEOUT is such a limit: it ends a zero-window connection however promptly
// the peer answers the probes. So the time limit (CURLOPT_TIMEOUT, or the loop's clock of a
// rate-limited upload) is the only limit on a request that gets no answer at all.
//
// A dead peer is still found well inside that limit wherever the kernel can tell:
//   - a peer whose process ended closes the connection (FIN), and a peer that no longer knows
//     the connection (restarted, or a middlebox that forgot it) answers the next segment with
//     a reset; retransmissions keep going out while data waits for its acknowledgement, so the
//     request ends with a transport failure as soon as one of them is answered that way. Their
//     back-off is capped at kRetransmitCapMs (TCP_RTO_MAX_MS, Linux 6.15 and later; elsewhere
//     the system's 120 s applies), so after an outage the next one, and with it the data or
//     the reset, comes within seconds of the link's return instead of up to a minute later.
//     The cap only makes retransmissions more frequent: the kernel gives up on unacknowledged
//     data after 15 of them, which at this cap takes about 112 s, longer than the time limit;
//   - an idle pooled connection is dropped by libcurl after 118 s unused, before keepalive
//     probes would begin; keepalive (after kKeepIdleSeconds, every kKeepIntervalSeconds) keeps
//     a connection open through NAT devices and ends one whose peer resets a probe.
// A peer that answers nothing at all cannot be told from a link that is down for a while;
// the request's time limit ends it and the packet is sent again under the retry rule.
#pragma once

#include <curl/curl.h>

namespace mcpw {

class SocketLiveness {
 public:
  static constexpr long kKeepIdleSeconds = 120;
  static constexpr long kKeepIntervalSeconds = 60;
  static constexpr int kRetransmitCapMs = 10000;

  // Sets keepalive on an easy handle.
  static void applyTo(CURL* handle);
  // Caps the retransmission back-off of a new connection's socket; false where the system
  // has no such cap (the connection then keeps the system's back-off).
  static bool applyToSocket(curl_socket_t socket);
};

}  // namespace mcpw
