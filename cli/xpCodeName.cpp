/*
 * Turns a numeric error code into its constant's name by searching a table from top to bottom. A
 * code missing from the table gets one general name if it counts as a transport error, and
 * otherwise an empty string.
 */
#include "xpCodeName.h"

#include "xpuploadErrors.h"

namespace {

struct Named {
  int code;
  const char* name;
};

// #code is the argument's own spelling and is not macro-expanded, so value and name come from one
// word and cannot drift apart.
#define XP_NAMED(code) {code, #code}
// The codes an upload or the tool itself produces (40002 is a hashing code: at an upload's
// end it is a server's refusal, which keeps no name).
const Named kNames[] = {
    XP_NAMED(XPUPLOAD_ERR_READ_DATA),          XP_NAMED(XPUPLOAD_ERR_NO_CHANNELS),
    XP_NAMED(XPUPLOAD_ERR_CHANNEL_DATA),       XP_NAMED(XPUPLOAD_ERR_CHANNEL_CHECK),
    XP_NAMED(XPUPLOAD_ERR_NO_FILE_OBJECT),     XP_NAMED(XPUPLOAD_ERR_PROXY_UNRESOLVED),
    XP_NAMED(XPUPLOAD_ERR_HOST_UNRESOLVED),    XP_NAMED(XPUPLOAD_ERR_CONNECT),
    XP_NAMED(XPUPLOAD_ERR_ANSWER_TOO_LARGE),   XP_NAMED(XPUPLOAD_ERR_TIMEOUT),
    XP_NAMED(XPUPLOAD_ERR_TLS_HANDSHAKE),      XP_NAMED(XPUPLOAD_ERR_SEND),
    XP_NAMED(XPUPLOAD_ERR_RECEIVE),            XP_NAMED(XPUPLOAD_ERR_TLS_UNTRUSTED),
    XP_NAMED(XPUPLOAD_ERR_CA_FILE),            XP_NAMED(XPUPLOAD_ERR_SOCKET_WATCHDOG),
    XP_NAMED(XPUPLOAD_ERR_REQUEST_REMOVED),    XP_NAMED(XPUPLOAD_ERR_SESSION_WRONG_HANDLE),
    XP_NAMED(XPUPLOAD_ERR_SESSION_NOT_DONE),   XP_NAMED(XPUPLOAD_TOOL_HASH_FAILED),
    XP_NAMED(XPUPLOAD_TOOL_STALLED),           XP_NAMED(XPUPLOAD_TOOL_STOPPED),
    XP_NAMED(XPUPLOAD_TOOL_NOT_VERIFIED),      XP_NAMED(XPUPLOAD_TOOL_NOT_USABLE),
};
#undef XP_NAMED

}  // namespace

std::string xpCodeName::of(int code) {
  for (const Named& n : kNames) {
    if (n.code == code) return n.name;
  }
  // Asked after the table, so a transport code with an entry keeps its own name.
  if (xpupload_is_transport_error(code)) return "XPUPLOAD_ERR_TRANSPORT";
  return std::string();
}
