#include "common/xpTransportLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include "common/xpLog.h"
#include "common/xpMutexLock.h"

namespace {

// Installed once and never replaced: the flag is published after the function is stored,
// so printers read the function without taking the lock. Never destroyed: a session's loop
// may still log while the host exits. sink is not GUARDED_BY the lock: it is written once
// under it, before the flag, and read only after the flag.
struct SinkState {
  xpMutex installLock;  // serialises installations of sink
  std::function<void(std::string&)> sink;
  std::atomic<bool> installed{false};
};

SinkState& sinkState() {
  static SinkState& state = *new SinkState();
  return state;
}

}  // namespace

void printTransportLog(uint8_t level, const std::string& function, uint32_t line,
                       const char* format, ...) {
  if (level >= 2) return;
  SinkState& state = sinkState();
  const bool toSink = state.installed.load(std::memory_order_acquire);
  if (toSink && !xpLogWants(kLogInfo)) return;  // as transportLinesWanted, with toSink kept
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  // Cutting the assembled line to 1023 bytes is intended, like the message above.
  char text[1024];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
  snprintf(text, sizeof text, "func:%s line:%d %s", function.c_str(), static_cast<int>(line),
           message);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  if (toSink) {
    std::string lineText(text);
    state.sink(lineText);
  } else {
    printf("%s \n", text);
  }
}

bool transportLinesWanted() {
  return !sinkState().installed.load(std::memory_order_acquire) || xpLogWants(kLogInfo);
}

void setLogFunction(std::function<void(std::string&)> sink) {
  SinkState& state = sinkState();
  xpMutexLock lock(state.installLock);
  if (state.installed.load(std::memory_order_relaxed) || !sink) return;
  state.sink = std::move(sink);
  state.installed.store(true, std::memory_order_release);
}
