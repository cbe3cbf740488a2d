"""The C interface of libxpupload (xpupload.h) through ctypes.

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

from . import _loader

BLOCK_STATE_SIZE = 20
OK = 0
_ORIGIN = {"upload": 1, "hashing": 2, "call": 3, "tool": 4}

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


class Callbacks(Structure):
    _fields_ = [("struct_size", c_size_t), ("context", c_void_p),
                ("create_file", CREATE_FILE), ("destroy_file", DESTROY_FILE),
                ("open_file", OPEN_FILE), ("close_file", CLOSE_FILE),
                ("read_file", READ_FILE), ("get_file_size", GET_FILE_SIZE),
                ("on_task_finish", ON_TASK_FINISH), ("on_task_stop", ON_TASK_STOP),
                ("on_task_progress", ON_TASK_PROGRESS), ("write_log", WRITE_LOG),
                ("get_isp", GET_ISP), ("on_calc_sha_progress", ON_CALC_SHA_PROGRESS),
                ("on_calc_sha_finish", ON_CALC_SHA_FINISH)]


class TaskParams(Structure):
    _fields_ = [("struct_size", c_size_t), ("uin", c_int64), ("path", c_char_p),
                ("check_key", c_char_p), ("block_states", POINTER(c_uint8)),
                ("block_state_count", c_size_t), ("server_ip", c_char_p),
                ("ftn_type", c_int32), ("ex", c_char_p), ("ctl_packet_delay", c_uint32),
                ("compressed_delay", c_uint32), ("ack_packet_delay", c_uint32),
                ("reserved_text", c_char_p), ("reserved_number", c_int32)]


class CallError(Exception):
    """A C call returned a status other than XPUPLOAD_OK."""

    def __init__(self, function, code):
        self.function = function
        self.code = code
        super().__init__("%s failed: %s (%d)" % (function, code_name(code, "call") or "?", code))


# ---- the library ----------------------------------------------------------------------------

_lib = _loader.load()


def _declare(name, restype, *argtypes):
    f = getattr(_lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


_api_version = _declare("xpupload_api_version", c_uint32)
_version_string = _declare("xpupload_version_string", c_char_p)
_code_name = _declare("xpupload_code_name", c_char_p, c_int32, c_int32)
_init = _declare("xpupload_init", c_int32, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p,
                 c_uint32, POINTER(Callbacks))
_fini = _declare("xpupload_fini", c_int32)
_create_task = _declare("xpupload_create_task", c_int32, POINTER(TaskParams), POINTER(c_void_p))
_start_task = _declare("xpupload_start_task", c_int32, c_char_p)
_stop_task = _declare("xpupload_stop_task", c_int32, c_char_p)
_get_file_size = _declare("xpupload_get_file_size", c_int32, c_char_p, POINTER(c_int64))
_calc_sha = _declare("xpupload_calc_sha", c_int32, c_char_p, POINTER(POINTER(c_uint8)),
                     POINTER(c_size_t))
_start_calc_sha = _declare("xpupload_start_calc_sha", c_int32, c_char_p)
_stop_calc_sha = _declare("xpupload_stop_calc_sha", c_int32, c_char_p)
_set_ip_config = _declare("xpupload_set_ip_config", c_int32, c_char_p, c_char_p)
_set_http_proxy = _declare("xpupload_set_http_proxy", c_int32, c_char_p, c_uint32, c_char_p,
                           c_char_p)
_set_net_type = _declare("xpupload_set_net_type", c_int32, c_uint32)
_set_test_upload_env = _declare("xpupload_set_test_upload_env", c_int32, c_int32)
_is_test_upload_env = _declare("xpupload_is_test_upload_env", c_int32)
_set_eng_lang = _declare("xpupload_set_eng_lang", c_int32, c_int32)
_set_upload_host = _declare("xpupload_set_upload_host", c_int32, c_char_p)
_set_report_host = _declare("xpupload_set_report_host", c_int32, c_char_p)
_set_ca_file = _declare("xpupload_set_ca_file", c_int32, c_char_p)
_set_upload_rate_limit = _declare("xpupload_set_upload_rate_limit", c_int32, c_uint64)
_reset_connection = _declare("xpupload_reset_connection", c_int32)
_free = _declare("xpupload_free", None, c_void_p)


def _check(function, code):
    if code != OK:
        raise CallError(function, code)


def _text(s):
    """Text for the C side: UTF-8; paths as the file system spells them."""
    if s is None:
        return b""
    if isinstance(s, bytes):
        return s
    if isinstance(s, os.PathLike):
        return os.fsencode(s)
    return s.encode("utf-8", "surrogateescape")


def _str(b):
    """A string from the C side, round-tripping any bytes (paths need not be UTF-8)."""
    return b.decode("utf-8", "surrogateescape") if b is not None else ""


def api_version():
    return _api_version()


def version():
    return _str(_version_string())


def code_name(code, origin="upload"):
    name = _code_name(code, _ORIGIN[origin])
    return _str(name) if name is not None else None


# ---- callbacks -------------------------------------------------------------------------------
# One table for the process: the Client registered in init receives every callback. Each
# trampoline turns the C arguments into Python values and catches everything: an exception
# must never unwind into the library.

_client = None
_EIO = errno.EIO  # a file step that failed without a code of its own


def _cb_create_file(_ctx, file_id):
    try:
        return _client._create_file(_str(file_id))
    except Exception:
        return None


def _cb_destroy_file(_ctx, handle):
    try:
        _client._destroy_file(handle)
    except Exception:
        pass


def _cb_open_file(_ctx, handle):
    try:
        f = _client._file(handle)
        return f.open() if f is not None else _EIO
    except BaseException:  # ctypes would answer 0, "open", for a callback that raised
        return _EIO


def _cb_close_file(_ctx, handle):
    try:
        f = _client._file(handle)
        if f is not None:
            f.close()
    except BaseException:
        pass


def _cb_read_file(_ctx, handle, buffer, size, offset):
    try:
        want = size[0]
        size[0] = 0
        f = _client._file(handle)
        if f is None or not buffer:
            return _EIO
        view = memoryview((ctypes.c_ubyte * want).from_address(buffer)).cast("B")
        code, got = f.read_into(view, offset)
        size[0] = got
        return code
    except BaseException:
        return _EIO


def _cb_get_file_size(_ctx, handle):
    try:
        f = _client._file(handle)
        return f.size() if f is not None else 0
    except BaseException:
        return 0


def _cb_on_task_finish(_ctx, task_id, code, message):
    try:
        _client._task_finish(_str(task_id), code, _str(message))
    except Exception:
        pass


def _cb_on_task_stop(_ctx, task_id):
    try:
        _client._task_stop(_str(task_id))
    except Exception:
        pass


def _cb_on_task_progress(_ctx, task_id, size, uploaded, speed, ex_speed, gain_speed, flow):
    try:
        _client._task_progress(_str(task_id), size, uploaded, speed, ex_speed, gain_speed, flow)
    except Exception:
        pass


def _cb_write_log(_ctx, level, level_name, source, function, line, thread_id, message):
    try:
        if not _client._log_wanted(level):
            return  # most lines are developer traces nobody listens to: skip the formatting
        _client._log(level, "%s %s %s:%d %s: %s" % (
            _str(level_name), _str(thread_id), _str(source), line, _str(function),
            _str(message)))
    except Exception:
        pass


def _cb_get_isp(_ctx):
    try:
        return int(_client._get_isp())
    except Exception:
        return 0


def _cb_on_calc_sha_progress(_ctx, file_id, size, offset):
    try:
        _client._hash_progress(_str(file_id), size, offset)
    except Exception:
        pass


def _cb_on_calc_sha_finish(_ctx, file_id, states, count, code, size):
    try:
        _client._hash_finish(_str(file_id), _split_states(states, count), code, size)
    except Exception:
        pass


def _split_states(pointer, count):
    if not count or not pointer:
        return []
    raw = ctypes.string_at(pointer, count * BLOCK_STATE_SIZE)
    return [raw[i:i + BLOCK_STATE_SIZE] for i in range(0, len(raw), BLOCK_STATE_SIZE)]


def _make_table(with_callbacks):
    table = Callbacks()
    table.struct_size = ctypes.sizeof(Callbacks)
    if with_callbacks:
        for name, ftype in Callbacks._fields_[2:]:
            setattr(table, name, _KEEP[name])
    return table


# The ctypes function objects the library calls: alive for the whole process.
_KEEP = {name: ftype(globals()["_cb_" + name]) for name, ftype in Callbacks._fields_[2:]}
_TABLE = None
_init_lock = threading.Lock()


def init(client, config_dir, terminal, platform, app_version, qua, app_id):
    global _client, _TABLE
    with _init_lock:
        _client = client
        _TABLE = _make_table(True)
        _check("xpupload_init", _init(_text(config_dir), _text(terminal), _text(platform),
                                      _text(app_version), _text(qua), app_id,
                                      ctypes.byref(_TABLE)))


def _unhook_at_exit():
    # The library may still run a final callback or log a line; from here on it gets a table
    # without callbacks. A callback already past the table finishes meanwhile (the GIL is
    # free while we sleep).
    if _TABLE is None:
        return
    empty = _make_table(False)
    _init(b"", b"", b"", b"", b"", 0, ctypes.byref(empty))
    _KEEP["empty"] = empty
    time.sleep(0.05)


atexit.register(_unhook_at_exit)


def fini():
    _check("xpupload_fini", _fini())


# ---- work ------------------------------------------------------------------------------------

def create_task(uin, path, key, states, server_ip, ftn_type, ex):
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
    out = c_void_p()
    _check("xpupload_create_task", _create_task(ctypes.byref(p), ctypes.byref(out)))
    try:
        return _str(ctypes.string_at(out.value))
    finally:
        _free(out)


def get_file_size(path):
    size = c_int64(0)
    code = _get_file_size(_text(path), ctypes.byref(size))
    return size.value if code == OK else 0


def calc_sha(path):
    states = POINTER(c_uint8)()
    count = c_size_t(0)
    code = _calc_sha(_text(path), ctypes.byref(states), ctypes.byref(count))
    if code != OK:
        return []
    try:
        return _split_states(states, count.value)
    finally:
        _free(states)



# ---- settings and the other plain calls ---------------------------------------------

def call(function, *args):
    """Calls an xpupload_ function by name with Python values (str, bool, int) and raises
    CallError for a status other than XPUPLOAD_OK."""
    f = _PLAIN[function]
    _check(function, f(*[_text(a) if isinstance(a, (str, bytes, os.PathLike)) else int(a)
                         for a in args]))


_PLAIN = {
    "xpupload_set_ip_config": _set_ip_config,
    "xpupload_set_http_proxy": _set_http_proxy,
    "xpupload_set_net_type": _set_net_type,
    "xpupload_set_test_upload_env": _set_test_upload_env,
    "xpupload_set_eng_lang": _set_eng_lang,
    "xpupload_set_upload_host": _set_upload_host,
    "xpupload_set_report_host": _set_report_host,
    "xpupload_set_ca_file": _set_ca_file,
    "xpupload_set_upload_rate_limit": _set_upload_rate_limit,
    "xpupload_reset_connection": _reset_connection,
    "xpupload_start_task": _start_task,
    "xpupload_stop_task": _stop_task,
    "xpupload_start_calc_sha": _start_calc_sha,
    "xpupload_stop_calc_sha": _stop_calc_sha,
}


def is_test_upload_env():
    return _is_test_upload_env() != 0
