// The library's own result codes, in one place. Every code that reaches the host is a 32-bit
// signed integer and 0 is success; the host's own results (openFile, readFile) and a server's
// "retcode" pass through unchanged and are not listed here. Texts: xpErrorMessages.
#pragma once

#include <cstdint>

namespace xpErrorCode {

// A transport failure reaches the host as kTransportBase + the session's result: a libcurl
// code or one of the session's own codes below (100028 time-out, 100110 removed).
constexpr int32_t kTransportBase = 100000;
// The message tables' rows for kHttpStatusBase + an HTTP status (200404 "Not Found"). The
// transport never looks at statuses, so the library itself produces none of these.
constexpr int32_t kHttpStatusBase = 200000;

// The session's own results, besides libcurl's codes (mcpw::Session).
constexpr int32_t kSessionWatchdogDrop = 109;    // no socket to wait on for too many passes
constexpr int32_t kSessionRemoved = 110;         // taken back by removeRequest
constexpr int32_t kSessionWrongHandle = 100004;  // the completion named another easy handle
constexpr int32_t kSessionNotDone = 100005;      // a message other than CURLMSG_DONE

// Upload results.
constexpr int32_t kReadDataFailed = 10006;  // no bytes for a packet, or a file unusable at start
constexpr int32_t kNoChannels = 10007;      // the control answer granted no channel
constexpr int32_t kMalformedAnswer = 10007;  // an answer number that does not fit its field
constexpr int32_t kBadChannelData = 10008;  // channels unreadable, or a channel or offset invalid
constexpr int32_t kChannelCheckFailed = 10009;  // a data slice without a valid channel
constexpr int32_t kTaskGone = 10010;  // the packet's task no longer exists: dropped, not reported
constexpr int32_t kNoFileObject = -789;  // the delegate gave the task no file object

// Background hashing could not allocate its block buffer (onCalcSHAFinish).
constexpr int32_t kHashBufferUnavailable = 40002;

}  // namespace xpErrorCode
