// The library's own result codes for its C++ units: the public codes of xpuploadErrors.h
// under C++ names, plus the session's own results before the transport base is added. The
// host's own results (openFile, readFile) and a server's "retcode" pass through unchanged and
// are not listed. Texts: xpErrorMessages.
#pragma once

#include <cstdint>

#include "xpuploadErrors.h"

namespace xpErrorCode {

// A transport failure reaches the host as kTransportBase + the session's result: a libcurl
// code or one of the session's own codes below (100028 time-out, 100110 removed).
constexpr int32_t kTransportBase = XPUPLOAD_TRANSPORT_BASE;
// The message tables' rows for kHttpStatusBase + an HTTP status (200404 "Not Found"). The
// transport never looks at statuses, so the library itself produces none of these.
constexpr int32_t kHttpStatusBase = XPUPLOAD_HTTP_STATUS_BASE;

// The session's own results, besides libcurl's codes (mcpw::Session).
constexpr int32_t kSessionWatchdogDrop = XPUPLOAD_ERR_SOCKET_WATCHDOG - kTransportBase;
constexpr int32_t kSessionRemoved = XPUPLOAD_ERR_REQUEST_REMOVED - kTransportBase;
constexpr int32_t kSessionWrongHandle = XPUPLOAD_ERR_SESSION_WRONG_HANDLE - kTransportBase;
constexpr int32_t kSessionNotDone = XPUPLOAD_ERR_SESSION_NOT_DONE - kTransportBase;

// Upload results.
constexpr int32_t kReadDataFailed = XPUPLOAD_ERR_READ_DATA;
constexpr int32_t kNoChannels = XPUPLOAD_ERR_NO_CHANNELS;
constexpr int32_t kBadChannelData = XPUPLOAD_ERR_CHANNEL_DATA;
constexpr int32_t kChannelCheckFailed = XPUPLOAD_ERR_CHANNEL_CHECK;
constexpr int32_t kTaskGone = XPUPLOAD_ERR_TASK_GONE;
constexpr int32_t kNoFileObject = XPUPLOAD_ERR_NO_FILE_OBJECT;

// Background hashing could not allocate its block buffer (onCalcSHAFinish).
constexpr int32_t kHashBufferUnavailable = XPUPLOAD_ERR_HASH_BUFFER;

}  // namespace xpErrorCode
