// Connection liveness on real requests: keepalive as the options table fixes it (probes after
// 120 s quiet, every 60 s) and nothing else that could cut a connection before the request's
// own time limit. Peers that hold a transfer for longer than half a minute while alive (a zero
// window, a trickling reader, a server thinking) are played by a relay in front of the HTTPS
// server, and each transfer must finish on the connection it began on, sent once; a peer that
// resets the connection must end the request long before its limit.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/xpHttpsFixture.h"
#include "support/xpRequestProbe.h"
#include "support/xpSilentPort.h"
#include "support/xpStallingRelay.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"
#include "transport/mcpwSocketLiveness.h"

namespace {

using namespace std::chrono_literals;

// A socket of this process connected to 127.0.0.1:port, or -1.
int socketConnectedTo(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) found = fd;
  }
  ::closedir(fds);
  return found;
}

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -2;
  return value;
}

constexpr int kRetransmitCapOption = 44;  // TCP_RTO_MAX_MS, Linux 6.15
constexpr double kUploadTimeLimitMs = 90000;  // the connection wrapper's limit

// How long Linux retransmits unacknowledged data before it gives up (15 retransmissions from
// a 200 ms start, doubling up to the cap, then at the cap), as its retransmission timer
// models it.
double unacknowledgedDataGivesUpAfterMs(double capMs) {
  int doublings = 0;
  while (200.0 * (2 << doublings) <= capMs) ++doublings;
  return ((2 << doublings) - 1) * 200.0 + (15 - doublings) * capMs;
}

// The options table: keepalive probes after 120 s of quiet, then every 60 s. The cap on the
// retransmission back-off must not let the kernel give up on a connection in an outage before
// the request's own time limit would.
TEST(SocketLiveness, ShippedFigures) {
  EXPECT_EQ(mcpw::SocketLiveness::kKeepIdleSeconds, 120);
  EXPECT_EQ(mcpw::SocketLiveness::kKeepIntervalSeconds, 60);
  EXPECT_GT(unacknowledgedDataGivesUpAfterMs(mcpw::SocketLiveness::kRetransmitCapMs),
            kUploadTimeLimitMs);
  EXPECT_LE(mcpw::SocketLiveness::kRetransmitCapMs, 10000) << "recovery after an outage";
}

TEST(SocketLiveness, AnUploadRequestsConnectionCarriesKeepaliveAndNoUserTimeout) {
  xpSilentPort silent;  // the connection is made and then nothing answers
  ASSERT_NE(silent.port(), 0);
  auto session = std::make_shared<mcpw::Session>(3);
  xpRequestProbe probe;
  auto request = std::make_shared<mcpw::Request>(
      session, xpHttpsFixture::trusting(5), "https://" + silent.host() + "/upload", HeaderMap(),
      "", FormFields{{"a", "b"}}, probe.progress(), probe.body(), probe.done());
  request->postForm();
  int fd = -1;
  for (int i = 0; i < 400 && fd < 0; ++i) {
    fd = socketConnectedTo(silent.port());
    if (fd < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(fd, 0) << "no connection to the silent port appeared";
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 120);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 60);
  // A user timeout ends a zero-window connection whose peer answers every probe.
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
  const int cap = intOption(fd, IPPROTO_TCP, kRetransmitCapOption);
  if (cap != -2) {  // a kernel with the cap (Linux 6.15 and later)
    EXPECT_EQ(cap, mcpw::SocketLiveness::kRetransmitCapMs);
  }
  request->cancel();
  ASSERT_TRUE(probe.waitDone());
}

constexpr uint32_t kUploadTimeLimitSeconds = 90;
constexpr size_t kKiB = 1024;
constexpr auto kLongerThanHalfAMinute = 34s;
// Bounds the wait for a request's end: above every row's hold, below the time limit.
constexpr auto kEndWithin = 75s;

std::string relayUrl(const xpStallingRelay& relay) {
  return "https://127.0.0.1:" + std::to_string(relay.port()) + "/upload";
}

// The "n" field of every request the server received whole, in arrival order.
std::vector<std::string> requestNames(const xpTestHttpServer& server) {
  std::vector<std::string> names;
  for (const auto& request : server.requests()) {
    for (const auto& part : request.parts) {
      if (part.name == "n") names.push_back(part.content);
    }
  }
  return names;
}

struct LivePeer {
  const char* name;
  xpStallingRelay::Behaviour relay;
  std::chrono::seconds serverThinks;  // before the answer, after the whole body
  bool reused;                        // the held request follows another on its connection
};

void PrintTo(const LivePeer& peer, std::ostream* out) { *out << peer.name; }

class LivePeerTest : public xpHttpsFixture, public ::testing::WithParamInterface<LivePeer> {
 protected:
  void SetUp() override {
    xpHttpsFixture::SetUp();
    server_->keepConnectionsAlive();
    server_->setReadTimeout(60s);  // the server waits out the relay's hold
    session_ = std::make_shared<mcpw::Session>(3);
  }

  // Posts one upload through the relay and waits for its end; the code, or -1 if none came.
  int upload(const xpStallingRelay& relay, const std::string& name, size_t bodyBytes,
             std::string* answer = nullptr) {
    xpRequestProbe probe;
    auto request = std::make_shared<mcpw::Request>(
        session_, trusting(kUploadTimeLimitSeconds), relayUrl(relay), HeaderMap(), "",
        FormFields{{"n", name}, {"data", std::string(bodyBytes, 'x')}}, probe.progress(),
        probe.body(), probe.done());
    request->postForm();
    if (!probe.waitDone(kEndWithin)) return -1;
    if (answer != nullptr) *answer = probe.responseBody();
    return probe.code();
  }

  std::shared_ptr<mcpw::Session> session_;
};

// Each row holds its transfer for more than half a minute with the peer alive throughout;
// the transfer finishes on its first connection and the server receives it once.
TEST_P(LivePeerTest, FinishesOnItsConnectionAndArrivesOnce) {
  const LivePeer& row = GetParam();
  const std::chrono::seconds thinks = row.serverThinks;
  xpTestHttpServer* server = server_.get();
  server_->setHandler([server, thinks](const xpTestHttpServer::Recorded&,
                                       httplib::Response& response) {
    if (thinks.count() > 0) server->stallUntilReleased(thinks);
    response.set_content("answered", "text/plain");
  });
  xpStallingRelay relay(server_->port(), row.relay);
  ASSERT_NE(relay.port(), 0);
  std::vector<std::string> sent;
  if (row.reused) {
    ASSERT_EQ(upload(relay, "first", 1 * kKiB), 0);
    sent.push_back("first");
  }
  std::string answer;
  EXPECT_EQ(upload(relay, "held", 256 * kKiB, &answer), 0);
  sent.push_back("held");
  EXPECT_EQ(answer, "answered");
  if (row.relay.act != xpStallingRelay::Act::Pass) {
    EXPECT_TRUE(relay.acted());
  }
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(requestNames(*server_), sent);
}

xpStallingRelay::Behaviour held() {
  xpStallingRelay::Behaviour b;
  b.act = xpStallingRelay::Act::Hold;
  b.afterBytes = 64 * kKiB;
  b.holdFor = kLongerThanHalfAMinute;
  return b;
}

xpStallingRelay::Behaviour trickled() {
  // 2 KiB every 280 ms: the 256 KiB body takes about 34 s.
  xpStallingRelay::Behaviour b;
  b.act = xpStallingRelay::Act::Trickle;
  b.afterBytes = 16 * kKiB;
  b.trickleBytes = 2 * kKiB;
  b.trickleEvery = 280ms;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, LivePeerTest,
    ::testing::Values(LivePeer{"ZeroWindowOnAFreshConnection", held(), 0s, false},
                      LivePeer{"ZeroWindowOnAReusedConnection", held(), 0s, true},
                      LivePeer{"SlowReader", trickled(), 0s, false},
                      LivePeer{"ServerThinksAfterTheBody", xpStallingRelay::Behaviour{},
                               kLongerThanHalfAMinute, false}),
    [](const ::testing::TestParamInfo<LivePeer>& info) { return std::string(info.param.name); });

// A peer that resets the connection in the middle of the body is found at once: the request
// ends with a transport failure, not with its time limit.
TEST_F(LivePeerTest, APeerThatResetsEndsTheRequestWellBeforeItsLimit) {
  xpStallingRelay::Behaviour reset;
  reset.act = xpStallingRelay::Act::Reset;
  reset.afterBytes = 64 * kKiB;
  xpStallingRelay relay(server_->port(), reset);
  ASSERT_NE(relay.port(), 0);
  xpRequestProbe probe;
  auto request = std::make_shared<mcpw::Request>(
      session_, trusting(kUploadTimeLimitSeconds), relayUrl(relay), HeaderMap(), "",
      FormFields{{"n", "reset"}, {"data", std::string(256 * kKiB, 'x')}}, probe.progress(),
      probe.body(), probe.done());
  request->postForm();
  ASSERT_TRUE(probe.waitDone(20s)) << "a reset peer went unnoticed";
  EXPECT_TRUE(relay.acted());
  EXPECT_NE(probe.code(), 0);
  EXPECT_NE(probe.code(), CURLE_OPERATION_TIMEDOUT);
}

}  // namespace
