// xpupload_code_name: the stable names of the public codes, by where a code was received.
#include <cstdint>
#include <iterator>

#include "xpuploadErrors.h"

namespace {

struct Named {
  int32_t code;
  const char* name;
};

// The macro's own spelling is the stable name.
#define XP_NAMED(code) \
  Named { code, #code }

// Transport failures with a name of their own are listed here beside the library's codes;
// uploadName gives the remaining ones a family name.
const Named kUpload[] = {
    XP_NAMED(XPUPLOAD_ERR_READ_DATA),         XP_NAMED(XPUPLOAD_ERR_NO_CHANNELS),
    XP_NAMED(XPUPLOAD_ERR_CHANNEL_DATA),      XP_NAMED(XPUPLOAD_ERR_CHANNEL_CHECK),
    XP_NAMED(XPUPLOAD_ERR_TASK_GONE),         XP_NAMED(XPUPLOAD_ERR_NO_FILE_OBJECT),
    XP_NAMED(XPUPLOAD_ERR_PROXY_UNRESOLVED),  XP_NAMED(XPUPLOAD_ERR_HOST_UNRESOLVED),
    XP_NAMED(XPUPLOAD_ERR_CONNECT),           XP_NAMED(XPUPLOAD_ERR_ANSWER_TOO_LARGE),
    XP_NAMED(XPUPLOAD_ERR_TIMEOUT),           XP_NAMED(XPUPLOAD_ERR_TLS_HANDSHAKE),
    XP_NAMED(XPUPLOAD_ERR_SEND),              XP_NAMED(XPUPLOAD_ERR_RECEIVE),
    XP_NAMED(XPUPLOAD_ERR_TLS_UNTRUSTED),     XP_NAMED(XPUPLOAD_ERR_CA_FILE),
    XP_NAMED(XPUPLOAD_ERR_SOCKET_WATCHDOG),   XP_NAMED(XPUPLOAD_ERR_REQUEST_REMOVED),
    XP_NAMED(XPUPLOAD_ERR_SESSION_WRONG_HANDLE), XP_NAMED(XPUPLOAD_ERR_SESSION_NOT_DONE),
};

// XPUPLOAD_ERR_HASH_BUFFER is named only for hashing. As an upload result the same number can be
// the server's refusal, so kUpload leaves it out.
const Named kHashing[] = {XP_NAMED(XPUPLOAD_ERR_HASH_BUFFER), XP_NAMED(XPUPLOAD_ERR_READ_DATA)};

const Named kCall[] = {
    XP_NAMED(XPUPLOAD_E_INVALID_ARGUMENT), XP_NAMED(XPUPLOAD_E_NOT_INITIALIZED),
    XP_NAMED(XPUPLOAD_E_BAD_CONVERSION),   XP_NAMED(XPUPLOAD_E_NO_MEMORY),
    XP_NAMED(XPUPLOAD_E_FILE),             XP_NAMED(XPUPLOAD_E_NO_CONFIG_PATH),
    XP_NAMED(XPUPLOAD_E_INTERNAL),
};

const Named kTool[] = {
    XP_NAMED(XPUPLOAD_TOOL_HASH_FAILED),  XP_NAMED(XPUPLOAD_TOOL_STALLED),
    XP_NAMED(XPUPLOAD_TOOL_STOPPED),      XP_NAMED(XPUPLOAD_TOOL_NOT_VERIFIED),
    XP_NAMED(XPUPLOAD_TOOL_NOT_USABLE),   XP_NAMED(XPUPLOAD_TOOL_FILE_CHANGED),
    XP_NAMED(XPUPLOAD_TOOL_NO_KEY),
};

#undef XP_NAMED

template <size_t N>
const char* find(const Named (&table)[N], int32_t code) {
  for (const Named& n : table) {
    if (n.code == code) return n.name;
  }
  return nullptr;
}

// The table must be searched before the range tests, or a code such as XPUPLOAD_ERR_TIMEOUT would
// get only the general transport name. A server's own code matches nothing and gives null.
const char* uploadName(int32_t code) {
  if (const char* name = find(kUpload, code)) return name;
  if (xpupload_is_transport_error(code)) return "XPUPLOAD_ERR_TRANSPORT";
  if (xpupload_is_http_status_error(code)) return "XPUPLOAD_ERR_HTTP_STATUS";
  return nullptr;
}

}  // namespace

// The origin decides which table is searched, so one number can have a name from one source and
// none from another. Callers must expect null.
extern "C" const char* xpupload_code_name(int32_t code, xpupload_code_origin origin) {
  // Answered before the switch because no table has a row for success.
  if (code == XPUPLOAD_OK) return "XPUPLOAD_OK";
  switch (origin) {
    case XPUPLOAD_ORIGIN_UPLOAD:
      return uploadName(code);
    case XPUPLOAD_ORIGIN_HASHING:
      return find(kHashing, code);
    case XPUPLOAD_ORIGIN_CALL:
      return find(kCall, code);
    case XPUPLOAD_ORIGIN_TOOL:
      // Tool results can also be upload results, so a code missing from kTool is tried as one.
      if (const char* name = find(kTool, code)) return name;
      return uploadName(code);
  }
  // Reached when a caller passes an origin outside the four cases.
  return nullptr;
}
