#include "xpInterrupt.h"

#include <atomic>
#include <chrono>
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
#include <time.h>
#include <unistd.h>

#include <thread>
#endif

#include "xpToolText.h"

namespace {

constexpr int kSignalStatusBase = 128;
// How long a SIGTERM or SIGHUP waits for the clean stop before the tool leaves regardless.
constexpr auto kTerminateGrace = std::chrono::seconds(5);

std::atomic<int> gInterrupts{0};
std::atomic<int> gFirstSignal{SIGINT};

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
bool gAborting = false;  // guarded by hookLock(): the hooks were taken to run

void writeErr(const char* text, size_t size) {
#ifdef _WIN32
  _write(2, text, static_cast<unsigned>(size));
#else
  ssize_t ignored = write(2, text, size);
  (void)ignored;
#endif
}

[[noreturn]] void abortNow(xpText message) {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(hookLock());
    gAborting = true;
    run.swap(hooks());
  }
  for (const auto& hook : run) hook();
  // Not a signal handler (the watcher thread, or the C runtime's on Windows): it may format.
  const std::string text = "xpupload: " + xpToolText::say(message) + "\n";
  writeErr(text.data(), text.size());
  std::_Exit(xpInterrupt::exitStatus());
}

// Counts one stop signal; the second ends the process.
void received(int sig) {
  if (gInterrupts.load() == 0) gFirstSignal.store(sig);
  if (gInterrupts.fetch_add(1) >= 1) abortNow(xpText::interruptedAgain);
}

#ifdef _WIN32
// The C runtime runs SIGINT handlers on a thread of their own on Windows.
extern "C" void onInterrupt(int sig) {
  received(sig);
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
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([stop] {
    using Clock = std::chrono::steady_clock;
    bool graceRunning = false;
    Clock::time_point graceEnd;
    for (;;) {
      int sig = 0;
      if (!graceRunning) {
        if (sigwait(&stop, &sig) != 0) continue;
      } else {
        const auto left = graceEnd - Clock::now();
        if (left <= Clock::duration::zero()) abortNow(xpText::stopTooSlow);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        sig = sigtimedwait(&stop, nullptr, &wait);
        if (sig < 0) continue;  // the grace time passed, or EINTR: look at the clock again
      }
      received(sig);
      if (sig != SIGINT && !graceRunning) {
        graceRunning = true;
        graceEnd = Clock::now() + kTerminateGrace;
      }
    }
  }).detach();
#endif
}

bool xpInterrupt::requested() { return gInterrupts.load() > 0; }

int xpInterrupt::exitStatus() { return kSignalStatusBase + gFirstSignal.load(); }

void xpInterrupt::addAbortHook(std::function<void()> hook) {
  {
    std::lock_guard<std::mutex> lock(hookLock());
    if (!gAborting) {
      hooks().push_back(std::move(hook));
      return;
    }
  }
  // The abort has taken the list already and is ending the process: the hook runs here, so
  // what it guards is never made.
  hook();
}
