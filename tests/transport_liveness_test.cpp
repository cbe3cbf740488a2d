// mcpw::SocketLiveness on the sockets of real requests: keepalive probes soon after a
// connection goes quiet, and a limit on how long sent data may stay unacknowledged, so that a
// connection whose peer is gone ends in seconds. The shipped figures are pinned here.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/xpRequestProbe.h"
#include "support/xpSilentPort.h"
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

TEST(SocketLiveness, ShippedFigures) {
  EXPECT_EQ(mcpw::SocketLiveness::kKeepIdleSeconds, 10);
  EXPECT_EQ(mcpw::SocketLiveness::kKeepIntervalSeconds, 5);
  EXPECT_EQ(mcpw::SocketLiveness::kUnacknowledgedLimitMs, 30000u);
}

TEST(SocketLiveness, AnUploadRequestsConnectionCarriesKeepaliveAndTheUnacknowledgedLimit) {
  xpSilentPort silent;  // the connection is made and then nothing answers
  ASSERT_NE(silent.port(), 0);
  auto session = std::make_shared<mcpw::Session>(3);
  xpRequestProbe probe;
  auto request = std::make_shared<mcpw::Request>(
      session, 5u, "https://" + silent.host() + "/upload", HeaderMap(), ProxyInfo(), "",
      FormFields{{"a", "b"}}, probe.progress(), probe.body(), probe.done());
  request->postForm();
  int fd = -1;
  for (int i = 0; i < 400 && fd < 0; ++i) {
    fd = socketConnectedTo(silent.port());
    if (fd < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(fd, 0) << "no connection to the silent port appeared";
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  request->cancel();
  ASSERT_TRUE(probe.waitDone());
}

}  // namespace
