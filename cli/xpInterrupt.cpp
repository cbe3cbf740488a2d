#include "xpInterrupt.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t gInterrupts = 0;

extern "C" void onInterrupt(int sig) {
  gInterrupts = gInterrupts + 1;
  if (gInterrupts > 1) {
    // Only async-signal-safe calls here.
    static const char msg[] = "\ninterrupted again: leaving at once\n";
#ifdef _WIN32
    _write(2, msg, sizeof msg - 1);
#else
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
#endif
    std::_Exit(130);
  }
  std::signal(sig, onInterrupt);  // some platforms reset the handler after one signal
}

}  // namespace

void xpInterrupt::install() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

bool xpInterrupt::requested() { return gInterrupts > 0; }
