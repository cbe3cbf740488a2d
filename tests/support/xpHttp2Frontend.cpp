/*
 * Starts nghttpx as a child process on a port found free a moment earlier, then polls until it
 * accepts a connection, exits or runs out of time. A failed start is retried on a newly picked
 * port, up to kPortTries times. Only a successful start sets pid_ and port_, and the destructor
 * relies on pid_ to know whether there is a child to stop.
 */
#include "support/xpHttp2Frontend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

extern char** environ;

namespace {

constexpr const char* kNghttpx = "/usr/sbin/nghttpx";
constexpr int kPortTries = 5;  // another process may take the free port first
constexpr auto kStartWithin = std::chrono::seconds(10);
constexpr auto kStopWithin = std::chrono::seconds(5);

// A port nothing listens on now (nghttpx cannot tell which port it bound for 0).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Stays 0 if any socket call fails, which the constructor counts as a used-up try.
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // The port must be released before nghttpx can bind it, which leaves a gap in which another
  // process may take it.
  if (fd >= 0) ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

xpHttp2Frontend::xpHttp2Frontend(int backendPort, const std::string& certFile,
                                 const std::string& keyFile) {
  if (::access(kNghttpx, X_OK) != 0) {
    error_ = std::string(kNghttpx) + " is missing (Debian package nghttp2-proxy)";
    return;
  }
  // error_ keeps the reason of an earlier failed try even when a later one succeeds, so port()
  // tells whether the frontend is up.
  for (int i = 0; i < kPortTries && port_ == 0; ++i) {
    const int port = freePort();
    if (port != 0 && startOn(port, backendPort, certFile, keyFile)) port_ = port;
  }
}

bool xpHttp2Frontend::startOn(int port, int backendPort, const std::string& certFile,
                              const std::string& keyFile) {
  const std::vector<std::string> args = {
      kNghttpx,
      "--conf=/dev/null",
      "--frontend=127.0.0.1," + std::to_string(port),
      "--backend=127.0.0.1," + std::to_string(backendPort) + ";;tls",
      "--insecure",  // the hop to the test's own server; the client verifies the frontend
      "--workers=1",
      "--no-ocsp",
      "--log-level=ERROR",
      "--errorlog-file=/dev/null",
      keyFile,
      certFile,
  };
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay alive and unchanged until
  // posix_spawn returns.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kNghttpx, nullptr, nullptr, argv.data(), environ) != 0) {
    error_ = "nghttpx could not be started";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartWithin;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns pid only once the child has ended, and that also reaps it, so no kill is
    // needed. This comes before the connection test because a foreign process holding the port
    // would accept as well.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nghttpx ended at its start (port " + std::to_string(port) + " taken?)";
      return false;
    }
    if (accepts(port)) {
      pid_ = pid;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ChildProcess::waitForEnd(pid, std::chrono::steady_clock::now() + kStopWithin);
  error_ = "nghttpx did not listen within 10 s";
  return false;
}

xpHttp2Frontend::~xpHttp2Frontend() {
  // Without a running child pid_ is -1, and kill(-1) would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ChildProcess::waitForEnd(pid_, std::chrono::steady_clock::now() + kStopWithin);
}
