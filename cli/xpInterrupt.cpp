#include "xpInterrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#endif

#include "xpToolText.h"

namespace {

constexpr int kInterruptedStatus = 130;

std::atomic<int> gInterrupts{0};

// Hooks are added by the main thread and run by the watcher: one lock, held by neither
// while the other runs anything but the hook list.
std::mutex& hookLock() {
  static std::mutex* const lock = new std::mutex();  // never destroyed: the watcher may run late
  return *lock;
}
std::vector<std::function<void()>>& hooks() {
  static auto* const list = new std::vector<std::function<void()>>();
  return *list;
}

void abortNow() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(hookLock());
    run.swap(hooks());
  }
  for (const auto& hook : run) hook();
  // Not a signal handler (the watcher thread, or the C runtime's on Windows): it may format.
  const std::string message = "xpupload: " + xpToolText::say(xpText::interruptedAgain) + "\n";
#ifdef _WIN32
  _write(2, message.data(), static_cast<unsigned>(message.size()));
#else
  ssize_t ignored = write(2, message.data(), message.size());
  (void)ignored;
#endif
  std::_Exit(kInterruptedStatus);
}

#ifdef _WIN32
// The C runtime runs SIGINT handlers on a thread of their own on Windows.
extern "C" void onInterrupt(int sig) {
  if (gInterrupts.fetch_add(1) >= 1) abortNow();
  std::signal(sig, onInterrupt);  // the handler is reset after each signal
}
#endif

}  // namespace

void xpInterrupt::install() {
#ifdef _WIN32
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#else
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([stop] {
    for (;;) {
      int received = 0;
      if (sigwait(&stop, &received) != 0) continue;
      if (gInterrupts.fetch_add(1) >= 1) abortNow();
    }
  }).detach();
#endif
}

bool xpInterrupt::requested() { return gInterrupts.load() > 0; }

void xpInterrupt::addAbortHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookLock());
  hooks().push_back(std::move(hook));
}
