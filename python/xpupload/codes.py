"""The library's error codes (xpuploadErrors.h), under the header's names without the
XPUPLOAD_ prefix. A test checks them against the header and the library's own names.

An upload's code is one of these, a transport failure (TRANSPORT_BASE + libcurl's or the
session's result; `is_transport(code)`), a server's refusal ("retcode", passed on unchanged:
the reference server refuses a wrong upload key with 40002), or the nonzero result of the
host's own file open or read (an errno value from a Python file object).
"""

from typing import Optional

from . import _native

OK = 0

# Upload results (Upload.result() raises UploadError with these).
ERR_READ_DATA = 10006
ERR_NO_CHANNELS = 10007
ERR_CHANNEL_DATA = 10008
ERR_CHANNEL_CHECK = 10009
ERR_TASK_GONE = 10010
ERR_NO_FILE_OBJECT = -789

# Background hashing.
ERR_HASH_BUFFER = 40002

# Transport failures: TRANSPORT_BASE + the session's result.
TRANSPORT_BASE = 100000
ERR_PROXY_UNRESOLVED = 100005
ERR_HOST_UNRESOLVED = 100006
ERR_CONNECT = 100007
ERR_ANSWER_TOO_LARGE = 100023
ERR_TIMEOUT = 100028
ERR_TLS_HANDSHAKE = 100035
ERR_SEND = 100055
ERR_RECEIVE = 100056
ERR_TLS_UNTRUSTED = 100060
ERR_CA_FILE = 100077
ERR_SOCKET_WATCHDOG = 100109
ERR_REQUEST_REMOVED = 100110
ERR_SESSION_WRONG_HANDLE = 200004
ERR_SESSION_NOT_DONE = 200005

# 200000 + an HTTP status.
HTTP_STATUS_BASE = 200000

# Return codes of the C calls (CallError.code).
E_INVALID_ARGUMENT = -3001
E_NOT_INITIALIZED = -3002
E_BAD_CONVERSION = -3003
E_NO_MEMORY = -3004
E_FILE = -3005
E_NO_CONFIG_PATH = -3006
E_INTERNAL = -3007

# The xpupload tool's own results (never from the library).
TOOL_HASH_FAILED = -1001
TOOL_STALLED = -1002
TOOL_STOPPED = -1003
TOOL_NOT_VERIFIED = -1004
TOOL_NOT_USABLE = -1005
TOOL_FILE_CHANGED = -1006
TOOL_NO_KEY = -1007


def name(code: int, origin: str = "upload") -> Optional[str]:
    """The library's name for code received at origin ("upload", "hashing", "call" or
    "tool"):
    "XPUPLOAD_ERR_READ_DATA", or "XPUPLOAD_ERR_TRANSPORT" for a transport failure without a
    name of its own; None for a code the library does not produce there (a server's refusal,
    the host's file results)."""
    return _native.code_name(code, origin)


def describe(code: int, english: bool = True) -> str:
    """A plain sentence for any code a host can receive (library, transport, session, a
    server's refusal, 0), in English or Chinese, as the library words it: never empty and
    never "server is busy" for a local cause. "" only from a library older than 1.1."""
    return _native.strerror(code, english)


def is_transport(code: int) -> bool:
    return (TRANSPORT_BASE < code < TRANSPORT_BASE + 1000
            or code in (ERR_SESSION_WRONG_HANDLE, ERR_SESSION_NOT_DONE))
