// The session loop's log lines: every one is an error-level transport line naming the
// operation that emits it. The names are the ones the host's log tools know (they are not
// our function names), shared by the session's files.
#pragma once

#include <string>

#include "common/xpTransportLog.h"

namespace mcpw {

inline constexpr char kStartEventLoop[] = "mcpw::Session::startEventLoop";
inline constexpr char kEventLoop[] = "mcpw::Session::eventLoop";
inline constexpr char kGetResult[] = "mcpw::Session::getResult";
inline constexpr char kClearRequest[] = "mcpw::Session::clearRequest";

}  // namespace mcpw

// The name is never destroyed: the loop thread may still log while the process exits.
#define MCPW_LOG(function, ...)                                                   \
  do {                                                                            \
    static const std::string* const mcpwLogFunction_ = new std::string(function); \
    printTransportLog(1, *mcpwLogFunction_, __LINE__, __VA_ARGS__);               \
  } while (0)
