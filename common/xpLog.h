// Logging through the host delegate's writeLog. Each source file names its unit once:
//   static const char* const kLogUnit = "..\\xpImpl\\xpUploadTask.cpp";
// and logs with XPLOG_ERROR / XPLOG_INFO / XPLOG_DEV(format, args...). The format and its
// arguments reach the host unformatted, with the qualified function name, the line and a
// fresh decimal thread id. Without a delegate (before init) lines are dropped. A line above
// the host's threshold (xpSetLogThreshold) costs one relaxed load: nothing is built for it.
//
// Never pass a secret (upload key, proxy password, Authorization value) as an argument.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/xpPrintfFormat.h"
#include "xpRESTfulDelegate.h"

constexpr int kLogError = 1;
constexpr int kLogInfo = 2;
constexpr int kLogDev = 3;

// The most detailed level the host wants (0: none). Read on every log call, from every thread;
// what a line is built from may change meanwhile, so relaxed order is enough.
extern std::atomic<int> gXpLogThreshold;
// Sets the threshold; levels outside 0..kLogDev are refused (false, nothing changes). Any
// thread, any time; lines already being delivered still arrive.
bool xpSetLogThreshold(int level);
// Whether a line of this level reaches the host.
inline bool xpLogWants(int level) {
  return level <= gXpLogThreshold.load(std::memory_order_relaxed);
}

// "RSSDKOG_ERROR", "RSSDKOG_INFO" or "RSSDKOG_DEV".
const char* xpLogLevelName(int level);
// The calling thread's OS thread id in decimal, built afresh on every call.
std::string xpCurrentThreadIdText();
// "Class::method" (with "::<lambda...>::operator ()" inside lambdas) from __PRETTY_FUNCTION__.
std::string xpQualifiedFunctionName(const char* prettyFunction);
// The delegate that receives log lines (the core's), or null before init.
std::shared_ptr<xpRESTfulDelegate> xpLogDelegate();
// Never called: XPLOG names it in a branch that is never taken, so that the compiler checks
// every log call's format against its arguments (writeLog itself is an unchecked "...").
XP_PRINTF_FORMAT(1, 2) inline void xpLogCheckFormat(const char*, ...) {}

#define XPLOG(level, format, ...)                                                         \
  do {                                                                                    \
    if (false) ::xpLogCheckFormat((format), ##__VA_ARGS__);                               \
    auto xpLogDelegate_ =                                                                 \
        ::xpLogWants(level) ? ::xpLogDelegate() : std::shared_ptr<xpRESTfulDelegate>();   \
    if (xpLogDelegate_) {                                                                 \
      /* never destroyed: library threads may still log while the process exits */         \
      static const std::string* const xpLogFunction_ =                                    \
          new std::string(::xpQualifiedFunctionName(__PRETTY_FUNCTION__));                \
      const std::string xpLogThread_ = ::xpCurrentThreadIdText();                         \
      xpLogDelegate_->writeLog((level), ::xpLogLevelName(level), kLogUnit,                \
                               xpLogFunction_->c_str(), __LINE__, xpLogThread_.c_str(),   \
                               (format), ##__VA_ARGS__);                                  \
    }                                                                                     \
  } while (0)

#define XPLOG_ERROR(format, ...) XPLOG(kLogError, format, ##__VA_ARGS__)
#define XPLOG_INFO(format, ...) XPLOG(kLogInfo, format, ##__VA_ARGS__)
#define XPLOG_DEV(format, ...) XPLOG(kLogDev, format, ##__VA_ARGS__)
