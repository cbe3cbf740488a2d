/*
 * Starts tinyproxy as a child process and waits until its port accepts a connection, the child
 * exits or 10 seconds pass. The members record how far construction got, and the destructor relies
 * on them: a positive pid_ is a child still to be stopped and reaped, and a non-empty directory_
 * is one to be removed.
 */
#include "support/xpTinyProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port the kernel considers free right now (tinyproxy needs a fixed number in its file).
int pickFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // Binding to port 0 made the kernel choose, and getsockname wrote its choice into address.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

xpTinyProxy::xpTinyProxy(const std::string& user, const std::string& password) {
  char pattern[] = "/tmp/xptinyproxy.XXXXXX";
  // On this return directory_ is empty and pid_ is -1, so the destructor has nothing to undo.
  if (::mkdtemp(pattern) == nullptr) return;
  directory_ = pattern;
  port_ = pickFreePort();
  const std::string config = directory_ + "/tinyproxy.conf";
  {
    // The inner scope closes the stream, so the whole configuration is on disk before the child
    // reads it.
    std::ofstream out(config);
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 30\n"
        << "MaxClients 32\n"
        << "Allow 127.0.0.1\n"
        << "LogLevel Info\n"
        << "LogFile \"" << directory_ << "/tinyproxy.log\"\n"
        << "DisableViaHeader Yes\n";
    // Tinyproxy started by root changes to the configured user; staying root keeps its access to
    // the directory, which mkdtemp makes for the owner alone.
    if (::geteuid() == 0) out << "User root\nGroup root\n";
    if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
  }
  pid_ = ::fork();
  // If exec fails, _exit ends the child without running the exit handlers it inherited from the
  // test process.
  if (pid_ == 0) {
    ::execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", config.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return;
  // When the time runs out running_ stays false but pid_ is kept, so the destructor still stops
  // the child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts(port_)) {
      running_ = true;
      break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be used again, so the destructor must not
      // signal it.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

xpTinyProxy::~xpTinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid gives 0 while the child still runs; after 5 seconds SIGKILL ends it, and the
    // blocking call reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // rmdir removes only an empty directory, so both files go first.
  if (!directory_.empty()) {
    ::unlink((directory_ + "/tinyproxy.conf").c_str());
    ::unlink((directory_ + "/tinyproxy.log").c_str());
    ::rmdir(directory_.c_str());
  }
}

// Gives an empty string if the log cannot be opened.
std::string xpTinyProxy::logText() const {
  std::ifstream in(directory_ + "/tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
