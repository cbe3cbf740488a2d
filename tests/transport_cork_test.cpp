// mcpw::CorkedSockets on real loopback TCP connections, and a session's sockets after form
// posts: a corked socket is always released by the end of the pass that corked it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/xpHttpsFixture.h"
#include "support/xpRequestProbe.h"
#include "transport/mcpwCorkedSockets.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"

namespace {

long portOf(int socket, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  const int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return rc == 0 ? ntohs(address.sin_port) : 0;
}

bool isCorked(int socket) {
  int on = 0;
  socklen_t length = sizeof(on);
  return ::getsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, &length) == 0 && on != 0;
}

// A listener with `count` connected client sockets.
class Connections {
 public:
  explicit Connections(int count) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, count);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    for (int i = 0; i < count; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      clients.push_back(client);
      accepted_.push_back(::accept(listener_, nullptr, nullptr));
    }
  }
  ~Connections() {
    for (int socket : clients) ::close(socket);
    for (int socket : accepted_) ::close(socket);
    ::close(listener_);
  }
  std::vector<int> clients;

 private:
  int listener_ = -1;
  std::vector<int> accepted_;
};

TEST(CorkedSockets, CorksOnlyTheMatchingConnectionUntilReleased) {
  Connections connections(3);
  mcpw::CorkedSockets corked;
  for (int socket : connections.clients) corked.opened(socket);
  const int target = connections.clients[1];

  corked.corkConnection(portOf(target, false), portOf(target, true));
  corked.corkConnection(portOf(target, false), portOf(target, true));  // already corked
  for (int socket : connections.clients) EXPECT_EQ(isCorked(socket), socket == target);

  corked.releaseAll();
  for (int socket : connections.clients) EXPECT_FALSE(isCorked(socket));
  corked.releaseAll();  // nothing left to release
}

TEST(CorkedSockets, UnknownPortsAndClosedSocketsAreLeftAlone) {
  Connections connections(2);
  mcpw::CorkedSockets corked;
  const int recorded = connections.clients[0];
  const int other = connections.clients[1];  // never recorded
  corked.opened(recorded);

  corked.corkConnection(portOf(other, false), portOf(other, true));
  corked.corkConnection(portOf(recorded, false), portOf(recorded, true) + 1);  // other remote
  corked.corkConnection(0, 0);
  EXPECT_FALSE(isCorked(recorded));
  EXPECT_FALSE(isCorked(other));

  // Once the session saw it closed, a socket number is not touched again, even corked.
  corked.corkConnection(portOf(recorded, false), portOf(recorded, true));
  ASSERT_TRUE(isCorked(recorded));
  corked.closed(recorded);
  corked.releaseAll();
  EXPECT_TRUE(isCorked(recorded));
}

class CorkedSessionTest : public xpHttpsFixture {};

// Every TCP socket of this process connected to the given port.
std::vector<int> socketsConnectedTo(int port) {
  std::vector<int> found;
  for (int fd = 3; fd < 1024; ++fd) {
    int type = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
      continue;
    }
    if (portOf(fd, true) == port) found.push_back(fd);
  }
  return found;
}

// Form posts with large fields cork their connection while they send; the pass releases it,
// so a kept-alive connection never waits for the kernel's cork timer with the next request.
TEST_F(CorkedSessionTest, ConnectionsAreUncorkedAfterLargeFormPosts) {
  server_->keepConnectionsAlive();
  auto session = std::make_shared<mcpw::Session>(3);
  const std::string stretch(524288, 'z');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<xpRequestProbe> probes(3);
    for (auto& probe : probes) {
      const FormFields form = {{"json", "{}"}, {"data", stretch}};
      std::make_shared<mcpw::Request>(session, trusting(20), server_->url("/upload"), HeaderMap(),
                                      "", form, probe.progress(), probe.body(), probe.done())
          ->postForm();
    }
    for (auto& probe : probes) {
      ASSERT_TRUE(probe.waitDone());
      EXPECT_EQ(probe.code(), 0);
    }
    const auto sockets = socketsConnectedTo(server_->port());
    EXPECT_FALSE(sockets.empty());
    for (int socket : sockets) EXPECT_FALSE(isCorked(socket)) << "socket " << socket;
  }
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 9u);
  for (const auto& request : requests) {
    ASSERT_EQ(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[1].content, stretch);
  }
}

}  // namespace
