"""The C interface of libxpupload (xpupload.h) through ctypes.

Loading: the library is loaded by the first call that needs it, never at import, so that
importing the package (an IDE, test collection, `--help`) works where the library is not
installed; that first call raises LibraryNotFoundError saying where it looked.

Threads: calls into the library release the GIL (ctypes.CDLL), so library threads can run
the Python callbacks meanwhile; a callback takes the GIL for as long as it runs.

Lifetime: the library keeps the callback table until the process ends (final callbacks may
come after fini), so the table and every ctypes function object in it are module globals,
never released. At interpreter exit the library is handed a table without callbacks, so
that no library thread enters Python while the interpreter is being torn down.
"""

import atexit
import ctypes
import errno
import os
import threading
import time
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int32, c_int64, c_size_t,
                    c_uint8, c_uint32, c_uint64, c_void_p)
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from . import _loader
from ._details import TLS_CHECKS, TaskDetails

if TYPE_CHECKING:
    from .client import Client

BLOCK_STATE_SIZE = 20
OK = 0
LOG_NONE, LOG_ERROR, LOG_INFO, LOG_DEV = 0, 1, 2, 3
_ORIGIN = {"upload": 1, "hashing": 2, "call": 3, "tool": 4}

Text = Union[str, bytes, "os.PathLike[str]", None]

# ---- callback types (xpupload_callbacks) -------------------------------------------------

CREATE_FILE = CFUNCTYPE(c_void_p, c_void_p, c_char_p)
DESTROY_FILE = CFUNCTYPE(None, c_void_p, c_void_p)
OPEN_FILE = CFUNCTYPE(c_int32, c_void_p, c_void_p)
CLOSE_FILE = CFUNCTYPE(None, c_void_p, c_void_p)
READ_FILE = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_void_p, POINTER(c_uint32), c_int64)
GET_FILE_SIZE = CFUNCTYPE(c_int64, c_void_p, c_void_p)
ON_TASK_FINISH = CFUNCTYPE(None, c_void_p, c_char_p, c_int32, c_char_p)
ON_TASK_STOP = CFUNCTYPE(None, c_void_p, c_char_p)
ON_TASK_PROGRESS = CFUNCTYPE(None, c_void_p, c_char_p, c_int64, c_int64, c_int64, c_int64,
                             c_int64, c_int32)
WRITE_LOG = CFUNCTYPE(None, c_void_p, c_int32, c_char_p, c_char_p, c_char_p, c_int32, c_char_p,
                      c_char_p)
GET_ISP = CFUNCTYPE(c_int32, c_void_p)
ON_CALC_SHA_PROGRESS = CFUNCTYPE(None, c_void_p, c_char_p, c_int64, c_int64)
ON_CALC_SHA_FINISH = CFUNCTYPE(None, c_void_p, c_char_p, POINTER(c_uint8), c_size_t, c_int32,
                               c_int64)


class TaskDetailsStruct(Structure):
    """xpupload_task_details (C interface 1.1): read only the members within struct_size."""
    _fields_ = [("struct_size", c_size_t), ("task_id", c_char_p), ("code", c_int32),
                ("tls_check", c_int32), ("cause", c_char_p), ("transport_error", c_char_p),
                ("server_message", c_char_p), ("os_error", c_int32)]


ON_TASK_DETAILS = CFUNCTYPE(None, c_void_p, POINTER(TaskDetailsStruct))
GET_FILE_ERROR = CFUNCTYPE(c_int32, c_void_p, c_void_p)


class Callbacks(Structure):
    _fields_ = [("struct_size", c_size_t), ("context", c_void_p),
                ("create_file", CREATE_FILE), ("destroy_file", DESTROY_FILE),
                ("open_file", OPEN_FILE), ("close_file", CLOSE_FILE),
                ("read_file", READ_FILE), ("get_file_size", GET_FILE_SIZE),
                ("on_task_finish", ON_TASK_FINISH), ("on_task_stop", ON_TASK_STOP),
                ("on_task_progress", ON_TASK_PROGRESS), ("write_log", WRITE_LOG),
                ("get_isp", GET_ISP), ("on_calc_sha_progress", ON_CALC_SHA_PROGRESS),
                ("on_calc_sha_finish", ON_CALC_SHA_FINISH),
                # C interface 1.1; a 1.0 library reads only up to on_calc_sha_finish.
                ("on_task_details", ON_TASK_DETAILS), ("get_file_error", GET_FILE_ERROR)]


class TaskParams(Structure):
    _fields_ = [("struct_size", c_size_t), ("uin", c_int64), ("path", c_char_p),
                ("check_key", c_char_p), ("block_states", POINTER(c_uint8)),
                ("block_state_count", c_size_t), ("server_ip", c_char_p),
                ("ftn_type", c_int32), ("ex", c_char_p), ("ctl_packet_delay", c_uint32),
                ("compressed_delay", c_uint32), ("ack_packet_delay", c_uint32),
                ("reserved_text", c_char_p), ("reserved_number", c_int32)]


class ReportParams(Structure):
    _fields_ = [("struct_size", c_size_t), ("action", c_uint32), ("uin", c_uint64),
                ("file_sha", c_char_p), ("server_ip", c_char_p), ("flag", c_int32),
                ("ctl_packet_delay", c_uint32), ("compressed_delay", c_uint32),
                ("ack_packet_delay", c_uint32), ("multi_connection", c_int32),
                ("error_code", c_int32), ("url", c_char_p), ("file_id", c_char_p),
                ("file_name", c_char_p), ("reserved", c_char_p), ("reserved_number", c_uint32)]


class CallError(Exception):
    """A C call returned a status other than XPUPLOAD_OK."""

    def __init__(self, function: str, code: int) -> None:
        self.function = function
        self.code = code
        cause = strerror(code) if _functions is not None else ""
        super().__init__("%s failed: %s%s (%d)" % (function, code_name(code, "call") or "?",
                                                    ": " + cause if cause else "", code))


class LibraryNotFoundError(OSError):
    """The shared library could not be loaded (raised by the first call that needs it)."""


# ---- the library, loaded on first use --------------------------------------------------------

_SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    "xpupload_api_version": (c_uint32, []),
    "xpupload_version_string": (c_char_p, []),
    "xpupload_code_name": (c_char_p, [c_int32, c_int32]),
    "xpupload_init": (c_int32, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_uint32,
                                POINTER(Callbacks)]),
    "xpupload_fini": (c_int32, []),
    "xpupload_create_task": (c_int32, [POINTER(TaskParams), POINTER(c_void_p)]),
    "xpupload_start_task": (c_int32, [c_char_p]),
    "xpupload_stop_task": (c_int32, [c_char_p]),
    "xpupload_get_file_size": (c_int32, [c_char_p, POINTER(c_int64)]),
    "xpupload_calc_sha": (c_int32, [c_char_p, POINTER(POINTER(c_uint8)), POINTER(c_size_t)]),
    "xpupload_start_calc_sha": (c_int32, [c_char_p]),
    "xpupload_stop_calc_sha": (c_int32, [c_char_p]),
    "xpupload_set_ip_config": (c_int32, [c_char_p, c_char_p]),
    "xpupload_set_http_proxy": (c_int32, [c_char_p, c_uint32, c_char_p, c_char_p]),
    "xpupload_set_net_type": (c_int32, [c_uint32]),
    "xpupload_set_test_upload_env": (c_int32, [c_int32]),
    "xpupload_is_test_upload_env": (c_int32, []),
    "xpupload_set_eng_lang": (c_int32, [c_int32]),
    "xpupload_set_upload_host": (c_int32, [c_char_p]),
    "xpupload_set_report_host": (c_int32, [c_char_p]),
    "xpupload_set_ca_file": (c_int32, [c_char_p]),
    "xpupload_set_upload_rate_limit": (c_int32, [c_uint64]),
    "xpupload_reset_connection": (c_int32, []),
    "xpupload_report_upload_data": (c_int32, [POINTER(ReportParams)]),
    "xpupload_free": (None, [c_void_p]),
    # Newer than the first version of the C interface: absent from an older library.
    "xpupload_set_log_level": (c_int32, [c_int32]),
    "xpupload_strerror": (c_char_p, [c_int32, c_int32]),
}
_OPTIONAL = frozenset({"xpupload_set_log_level", "xpupload_strerror"})

_functions: Optional[Dict[str, Any]] = None
_load_lock = threading.Lock()


def _load() -> Dict[str, Any]:
    global _functions
    with _load_lock:
        if _functions is None:
            try:
                lib = _loader.load()
            except OSError as e:
                raise LibraryNotFoundError(errno.ENOENT, str(e)) from None
            found: Dict[str, Any] = {}
            for name, (restype, argtypes) in _SIGNATURES.items():
                f = getattr(lib, name, None)
                if f is None:
                    if name in _OPTIONAL:
                        continue
                    raise LibraryNotFoundError(
                        errno.ENOENT, "%s has no %s: an older libxpupload than this package "
                        "needs" % (getattr(lib, "_name", "the library"), name))
                f.restype = restype
                f.argtypes = argtypes
                found[name] = f
            _functions = found
        return _functions


def _fn(name: str) -> Any:
    functions = _functions if _functions is not None else _load()
    return functions[name]


def has(name: str) -> bool:
    """Whether the loaded library exports an optional function."""
    functions = _functions if _functions is not None else _load()
    return name in functions


def _check(function: str, code: int) -> None:
    if code != OK:
        raise CallError(function, code)


def _text(s: Text) -> bytes:
    """Text for the C side: UTF-8; paths as the file system spells them."""
    if s is None:
        return b""
    if isinstance(s, bytes):
        return s
    if isinstance(s, os.PathLike):
        return os.fsencode(s)
    return s.encode("utf-8", "surrogateescape")


def _str(b: Optional[bytes]) -> str:
    """A string from the C side, round-tripping any bytes (paths need not be UTF-8)."""
    return b.decode("utf-8", "surrogateescape") if b is not None else ""


def _log_text(b: Optional[bytes]) -> str:
    """A log line's text: bytes that are not UTF-8 (a digest in a statistics record) as
    escapes, so that a handler writing UTF-8 can always write the line."""
    return b.decode("utf-8", "backslashreplace") if b is not None else ""


def api_version() -> int:
    return int(_fn("xpupload_api_version")())


def version() -> str:
    return _str(_fn("xpupload_version_string")())


def code_name(code: int, origin: str = "upload") -> Optional[str]:
    name = _fn("xpupload_code_name")(code, _ORIGIN[origin])
    return _str(name) if name is not None else None


def strerror(code: int, english: bool = True) -> str:
    """The library's plain sentence for any code ("" from a library without one)."""
    if not has("xpupload_strerror"):
        return ""
    return _str(_fn("xpupload_strerror")(code, 1 if english else 0))


# ---- the log threshold -----------------------------------------------------------------------
# The one place that decides which of the library's lines reach Python: lines above the level
# are neither formatted by the library (where it can be told) nor passed to the host.

_log_threshold = LOG_DEV


def set_log_threshold(level: int) -> None:
    global _log_threshold
    if level < LOG_NONE or level > LOG_DEV:
        raise ValueError("log level must be 0 (none) to 3 (developer traces)")
    _log_threshold = level
    if has("xpupload_set_log_level"):
        _check("xpupload_set_log_level", _fn("xpupload_set_log_level")(level))


def log_threshold() -> int:
    return _log_threshold


# ---- callbacks -------------------------------------------------------------------------------
# One table for the process: the Client registered in init receives every callback. Each
# trampoline turns the C arguments into Python values and catches everything: an exception
# must never unwind into the library.

_client: Optional["Client"] = None
_EIO = errno.EIO  # a file step that failed without a code of its own


def _host() -> "Client":
    assert _client is not None  # the table is handed over only together with a client
    return _client


def _cb_create_file(_ctx: Any, file_id: bytes) -> Optional[int]:
    try:
        return _host()._create_file(_str(file_id))
    except Exception:
        return None


def _cb_destroy_file(_ctx: Any, handle: int) -> None:
    try:
        _host()._destroy_file(handle)
    except Exception:
        pass


def _cb_open_file(_ctx: Any, handle: int) -> int:
    try:
        f = _host()._file(handle)
        return f.open() if f is not None else _EIO
    except BaseException:  # ctypes would answer 0, "open", for a callback that raised
        return _EIO


def _cb_close_file(_ctx: Any, handle: int) -> None:
    try:
        f = _host()._file(handle)
        if f is not None:
            f.close()
    except BaseException:
        pass


def _cb_read_file(_ctx: Any, handle: int, buffer: Optional[int], size: Any,
                  offset: int) -> int:
    try:
        want = int(size[0])
        size[0] = 0
        f = _host()._file(handle)
        if f is None or not buffer:
            return _EIO
        view = memoryview((ctypes.c_ubyte * want).from_address(buffer)).cast("B")
        code, got = f.read_into(view, offset)
        size[0] = got
        return code
    except BaseException:
        return _EIO


def _cb_get_file_size(_ctx: Any, handle: int) -> int:
    try:
        f = _host()._file(handle)
        return f.size() if f is not None else 0
    except BaseException:
        return 0


def _cb_on_task_finish(_ctx: Any, task_id: bytes, code: int, message: bytes) -> None:
    try:
        _host()._task_finish(_str(task_id), code, _str(message))
    except Exception:
        pass


def _cb_on_task_stop(_ctx: Any, task_id: bytes) -> None:
    try:
        _host()._task_stop(_str(task_id))
    except Exception:
        pass


def _cb_on_task_progress(_ctx: Any, task_id: bytes, size: int, uploaded: int, speed: int,
                         ex_speed: int, gain_speed: int, flow: int) -> None:
    try:
        _host()._task_progress(_str(task_id), size, uploaded, speed, ex_speed, gain_speed,
                               flow)
    except Exception:
        pass


def _cb_write_log(_ctx: Any, level: int, level_name: bytes, source: bytes, function: bytes,
                  line: int, thread_id: bytes, message: bytes) -> None:
    try:
        if level > _log_threshold:
            return  # a library without its own threshold still calls: drop before formatting
        text = _log_text(message)
        _host()._log(level, text, "%s %s %s:%d %s: %s" % (
            _log_text(level_name), _log_text(thread_id), _log_text(source), line,
            _log_text(function), text))
    except Exception:
        pass


def _details_member(d: Any, name: str) -> Any:
    field = getattr(TaskDetailsStruct, name)
    return getattr(d, name) if field.offset + field.size <= d.struct_size else None


def _cb_on_task_details(_ctx: Any, details: Any) -> None:
    try:
        if not details:
            return
        d = details[0]
        tls = _details_member(d, "tls_check") or 0
        _host()._task_details(_str(_details_member(d, "task_id")), TaskDetails(
            code=int(_details_member(d, "code") or 0), tls_check=TLS_CHECKS.get(tls, "other"),
            cause=_str(_details_member(d, "cause")),
            transport_error=_str(_details_member(d, "transport_error")),
            server_message=_str(_details_member(d, "server_message")),
            os_error=int(_details_member(d, "os_error") or 0)))
    except Exception:
        pass


def _cb_get_file_error(_ctx: Any, handle: Optional[int]) -> int:
    try:
        f = _host()._file(handle) if handle else None
        return f.error if f is not None else 0
    except BaseException:
        return 0


def _cb_get_isp(_ctx: Any) -> int:
    try:
        return int(_host()._get_isp())
    except Exception:
        return 0


def _cb_on_calc_sha_progress(_ctx: Any, file_id: bytes, size: int, offset: int) -> None:
    try:
        _host()._hash_progress(_str(file_id), size, offset)
    except Exception:
        pass


def _cb_on_calc_sha_finish(_ctx: Any, file_id: bytes, states: Any, count: int, code: int,
                           size: int) -> None:
    try:
        _host()._hash_finish(_str(file_id), _split_states(states, count), code, size)
    except Exception:
        pass


def _split_states(pointer: Any, count: int) -> List[bytes]:
    if not count or not pointer:
        return []
    raw = ctypes.string_at(pointer, count * BLOCK_STATE_SIZE)
    return [raw[i:i + BLOCK_STATE_SIZE] for i in range(0, len(raw), BLOCK_STATE_SIZE)]


# The ctypes function objects the library calls: alive for the whole process.
_TRAMPOLINES: Dict[str, Callable[..., Any]] = {
    "create_file": _cb_create_file, "destroy_file": _cb_destroy_file,
    "open_file": _cb_open_file, "close_file": _cb_close_file, "read_file": _cb_read_file,
    "get_file_size": _cb_get_file_size, "on_task_finish": _cb_on_task_finish,
    "on_task_stop": _cb_on_task_stop, "on_task_progress": _cb_on_task_progress,
    "write_log": _cb_write_log, "get_isp": _cb_get_isp,
    "on_calc_sha_progress": _cb_on_calc_sha_progress,
    "on_calc_sha_finish": _cb_on_calc_sha_finish,
    "on_task_details": _cb_on_task_details, "get_file_error": _cb_get_file_error,
}
_FUNCTION_TYPES: Dict[str, Any] = {name: ftype for name, ftype in Callbacks._fields_[2:]}
_KEEP: Dict[str, Any] = {name: _FUNCTION_TYPES[name](_TRAMPOLINES[name])
                         for name in _FUNCTION_TYPES}
_TABLES: List[Callbacks] = []  # every table handed to the library, never released
_identity: Optional[Tuple[bytes, bytes, bytes, bytes, bytes, int]] = None
_log_installed = False
_init_lock = threading.Lock()


def _make_table(with_callbacks: bool, with_log: bool) -> Callbacks:
    table = Callbacks()
    table.struct_size = ctypes.sizeof(Callbacks)
    if with_callbacks:
        for name in _FUNCTION_TYPES:
            if name != "write_log" or with_log:
                setattr(table, name, _KEEP[name])
    _TABLES.append(table)
    return table


def _hand_over(table: Callbacks) -> None:
    assert _identity is not None
    _check("xpupload_init", _fn("xpupload_init")(*_identity, ctypes.byref(table)))


def init(client: "Client", config_dir: Text, terminal: Text, platform: Text,
         app_version: Text, qua: Text, app_id: int, log_level: int) -> None:
    """Hands the library the host's identity and the callback table; write_log is in the
    table only while some level of lines is wanted (log_level above 0)."""
    global _client, _identity, _log_installed
    with _init_lock:
        _load()
        _client = client
        _identity = (_text(config_dir), _text(terminal), _text(platform), _text(app_version),
                     _text(qua), app_id)
        set_log_threshold(log_level)
        _log_installed = log_level > LOG_NONE
        _hand_over(_make_table(True, _log_installed))


def change_log_level(level: int) -> None:
    """A new threshold; the log callback goes into or out of the table as lines become
    wanted or not (a second init with the same identity replaces only the table)."""
    global _log_installed
    with _init_lock:
        set_log_threshold(level)
        want = level > LOG_NONE
        if _identity is not None and want != _log_installed:
            _hand_over(_make_table(True, want))
            _log_installed = want


def _unhook_at_exit() -> None:
    # The library may still run a final callback or log a line; from here on it gets a table
    # without callbacks. A callback already past the table finishes meanwhile (the GIL is
    # free while we sleep).
    if _identity is None:
        return
    _fn("xpupload_init")(b"", b"", b"", b"", b"", 0, ctypes.byref(_make_table(False, False)))
    time.sleep(0.05)


atexit.register(_unhook_at_exit)


def fini() -> None:
    _check("xpupload_fini", _fn("xpupload_fini")())


# ---- work ------------------------------------------------------------------------------------

def _milliseconds(name: str, value: int) -> int:
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError("%s must be 0 to 4294967295 milliseconds" % name)
    return value


def create_task(uin: int, path: Text, key: Text, states: Sequence[bytes], server_ip: Text,
                ftn_type: bool, ex: Text, ctl_packet_delay: int = 0, compressed_delay: int = 0,
                ack_packet_delay: int = 0) -> str:
    raw = b"".join(states)
    if any(len(s) != BLOCK_STATE_SIZE for s in states):
        raise ValueError("each block state is %d bytes" % BLOCK_STATE_SIZE)
    buffer = (c_uint8 * max(len(raw), 1)).from_buffer_copy(raw or b"\0")
    p = TaskParams()
    p.struct_size = ctypes.sizeof(TaskParams)
    p.uin = uin
    p.path = _text(path)
    p.check_key = _text(key)
    p.block_states = ctypes.cast(buffer, POINTER(c_uint8))
    p.block_state_count = len(states)
    p.server_ip = _text(server_ip)
    p.ftn_type = 1 if ftn_type else 0
    p.ex = _text(ex)
    p.ctl_packet_delay = _milliseconds("ctl_packet_delay", ctl_packet_delay)
    p.compressed_delay = _milliseconds("compressed_delay", compressed_delay)
    p.ack_packet_delay = _milliseconds("ack_packet_delay", ack_packet_delay)
    out = c_void_p()
    _check("xpupload_create_task", _fn("xpupload_create_task")(ctypes.byref(p),
                                                              ctypes.byref(out)))
    try:
        return _str(ctypes.string_at(out.value or 0))
    finally:
        _fn("xpupload_free")(out)


def report_upload_data(action: int, uin: int, file_sha: Text, server_ip: Text, flag: bool,
                       ctl_packet_delay: int, compressed_delay: int, ack_packet_delay: int,
                       multi_connection: bool, error_code: int, url: Text, file_id: Text,
                       file_name: Text) -> None:
    p = ReportParams()
    p.struct_size = ctypes.sizeof(ReportParams)
    p.action = action
    p.uin = uin
    p.file_sha = _text(file_sha)
    p.server_ip = _text(server_ip)
    p.flag = 1 if flag else 0
    p.ctl_packet_delay = _milliseconds("ctl_packet_delay", ctl_packet_delay)
    p.compressed_delay = _milliseconds("compressed_delay", compressed_delay)
    p.ack_packet_delay = _milliseconds("ack_packet_delay", ack_packet_delay)
    p.multi_connection = 1 if multi_connection else 0
    p.error_code = error_code
    p.url = _text(url)
    p.file_id = _text(file_id)
    p.file_name = _text(file_name)
    _check("xpupload_report_upload_data",
           _fn("xpupload_report_upload_data")(ctypes.byref(p)))


def get_file_size(path: Text) -> int:
    size = c_int64(0)
    code = _fn("xpupload_get_file_size")(_text(path), ctypes.byref(size))
    return int(size.value) if code == OK else 0


def calc_sha(path: Text) -> List[bytes]:
    states = POINTER(c_uint8)()
    count = c_size_t(0)
    code = _fn("xpupload_calc_sha")(_text(path), ctypes.byref(states), ctypes.byref(count))
    if code != OK:
        return []
    try:
        return _split_states(states, count.value)
    finally:
        _fn("xpupload_free")(states)


# ---- settings and the other plain calls ---------------------------------------------

_PLAIN = frozenset({
    "xpupload_set_ip_config", "xpupload_set_http_proxy", "xpupload_set_net_type",
    "xpupload_set_test_upload_env", "xpupload_set_eng_lang", "xpupload_set_upload_host",
    "xpupload_set_report_host", "xpupload_set_ca_file", "xpupload_set_upload_rate_limit",
    "xpupload_reset_connection", "xpupload_start_task", "xpupload_stop_task",
    "xpupload_start_calc_sha", "xpupload_stop_calc_sha",
})


def call(function: str, *args: Union[Text, int, bool]) -> None:
    """Calls an xpupload_ function by name with Python values (str, bool, int) and raises
    CallError for a status other than XPUPLOAD_OK."""
    if function not in _PLAIN:
        raise KeyError(function)
    converted = [_text(a) if isinstance(a, (str, bytes, os.PathLike)) or a is None else int(a)
                 for a in args]
    _check(function, _fn(function)(*converted))


def is_test_upload_env() -> bool:
    return bool(_fn("xpupload_is_test_upload_env")() != 0)
