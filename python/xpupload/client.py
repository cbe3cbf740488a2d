"""The library as a Python host uses it: one Client per process."""

import logging
import os
import threading
from typing import Any, Callable, BinaryIO, Dict, List, Optional, Sequence, Tuple, Union

from . import _native
from . import _files
from ._files import FileTable, HostFile, Opener, default_opener
from ._futures import HashJob, Progress, Upload, _call_safely
from ._native import Text
from .errors import TaskDetails, hash_error

log = logging.getLogger("xpupload")

# Library log levels and the logging levels they become.
_LOG_LEVELS = {_native.LOG_ERROR: logging.ERROR, _native.LOG_INFO: logging.INFO,
               _native.LOG_DEV: logging.DEBUG}

Proxy = Union[Tuple[str, int], Tuple[str, int, str, str]]


def _python_level(level: int, message: str) -> int:
    # libcurl's connection traces ("debuginfo = ...", many lines each) are logged by the
    # library at its info level; for a Python host they are debugging output.
    py_level = _LOG_LEVELS.get(level, logging.DEBUG)
    if py_level == logging.INFO and "\n" in message:
        return logging.DEBUG
    return py_level


def _threshold_for(logger: logging.Logger) -> int:
    """The highest library level whose lines the logger would emit (0: none)."""
    wanted = [lib for lib, py in _LOG_LEVELS.items() if logger.isEnabledFor(py)]
    return max(wanted, default=_native.LOG_NONE)


class Settings:
    """The library's settings. Each applies to requests and messages prepared after it is
    set; set them from one thread, while no upload is being created (`rate_limit` is the
    exception: any thread, any time, running uploads included). The library has no getters
    for most of them: reading one returns the value last set through this object."""

    def __init__(self) -> None:
        self._values: Dict[str, Any] = {
            "upload_host": "", "report_host": "", "ca_file": "", "proxy": None,
            "english": False, "net_type": 0, "rate_limit": 0}

    def _set(self, name: str, value: Any, apply: Callable[[Any], None]) -> None:
        apply(value)
        self._values[name] = value

    @property
    def upload_host(self) -> str:
        """"host[:port]" where uploads go; "" means the service's default host."""
        return str(self._values["upload_host"])

    @upload_host.setter
    def upload_host(self, host: str) -> None:
        self._set("upload_host", host, lambda v: _native.call("xpupload_set_upload_host", v))

    @property
    def report_host(self) -> str:
        """"host[:port]" where statistics records go; "" means the service's default."""
        return str(self._values["report_host"])

    @report_host.setter
    def report_host(self, host: str) -> None:
        self._set("report_host", host, lambda v: _native.call("xpupload_set_report_host", v))

    @property
    def ca_file(self) -> str:
        """PEM file of trusted CAs; "" means the system's store. Verification is always on."""
        return str(self._values["ca_file"])

    @ca_file.setter
    def ca_file(self, path: str) -> None:
        self._set("ca_file", path, lambda v: _native.call("xpupload_set_ca_file", v))

    @property
    def proxy(self) -> Optional[Proxy]:
        """None, or (host, port) or (host, port, user, password): an HTTP proxy for every
        later request. The credentials are used only when user is not empty."""
        value: Optional[Proxy] = self._values["proxy"]
        return value

    @proxy.setter
    def proxy(self, value: Optional[Proxy]) -> None:
        parts: Tuple[Any, ...] = ("", 0, "", "") if not value else (tuple(value) + ("", ""))[:4]
        host, port, user, password = parts
        self._set("proxy", value or None,
                  lambda _: _native.call("xpupload_set_http_proxy", host, port, user, password))

    @property
    def english(self) -> bool:
        """English instead of Chinese user-visible messages (the library's default is
        Chinese)."""
        return bool(self._values["english"])

    @english.setter
    def english(self, on: bool) -> None:
        self._set("english", bool(on), lambda v: _native.call("xpupload_set_eng_lang", v))

    @property
    def test_upload_env(self) -> bool:
        """Uploads go to the service's test path. Read from the library itself."""
        return _native.is_test_upload_env()

    @test_upload_env.setter
    def test_upload_env(self, on: bool) -> None:
        _native.call("xpupload_set_test_upload_env", bool(on))

    @property
    def net_type(self) -> int:
        """The host's network type (0 unknown, 1 Wi-Fi, 2 Ethernet, 3 mobile), reported in
        the statistics; the library does not interpret it."""
        return int(self._values["net_type"])

    @net_type.setter
    def net_type(self, value: int) -> None:
        self._set("net_type", int(value), lambda v: _native.call("xpupload_set_net_type", v))

    @property
    def rate_limit(self) -> int:
        """Cap of all uploads together in bytes per second; 0 (the default) means none."""
        return int(self._values["rate_limit"])

    @rate_limit.setter
    def rate_limit(self, bytes_per_second: int) -> None:
        value = int(bytes_per_second)
        if value < 0:
            raise ValueError("rate_limit must be 0 or more bytes per second")
        self._set("rate_limit", value, lambda v: _native.call("xpupload_set_upload_rate_limit", v))

    def write_ip_config(self, text: str, extra: str = "") -> None:
        """Writes text to uploadSDK.conf in the client's config_dir (never read back)."""
        _native.call("xpupload_set_ip_config", text, extra)


LogCallback = Callable[[int, str], Any]
ProgressCallback = Callable[[Progress], Any]


class Client:
    """The upload library for this process (the library itself is a process-wide singleton,
    so there is at most one Client; creating it loads and initialises the library, and
    raises LibraryNotFoundError when it cannot be loaded).

    Files are read through Python file objects: `opener(path)` returns a binary file object
    (default: `open(path, "rb", buffering=0)`) when the library opens the file; it is called
    on the library thread that opens it.

    Log lines go to the logger "xpupload" (library levels error, info, developer trace as
    ERROR, INFO, DEBUG; libcurl's multi-line connection traces as DEBUG), or to
    `on_log(level, line)`: that one is called from any library thread, often while the
    library holds a lock, so it must be thread-safe and must not call into the library. The
    library is told which levels are wanted when the Client is made (from the logger's
    effective level, or every level for `on_log`), so lines nobody reads are never made;
    after changing the logger's level, call `sync_log_level()`.

    After `fini()` the library may still deliver final callbacks; the client's callbacks stay
    in place for the rest of the process, so that is safe.
    """

    _instance: Optional["Client"] = None
    _instance_lock = threading.Lock()

    def __init__(self, config_dir: Text = "", terminal: Text = "", platform: Text = "",
                 app_version: Text = "", qua: Text = "", app_id: int = 0,
                 opener: Opener = default_opener, on_log: Optional[LogCallback] = None,
                 isp: int = 0) -> None:
        with Client._instance_lock:
            if Client._instance is not None:
                raise RuntimeError("xpupload: the process already has its Client "
                                   "(use xpupload.Client.instance())")
            Client._instance = self
        self.settings = Settings()
        self.config_dir = config_dir
        self._opener = opener
        self._on_log = on_log
        self._isp = isp
        self._files = FileTable()
        self._lock = threading.Lock()  # guards the two maps below, never held in a callback
        self._uploads: Dict[str, Upload] = {}
        self._hashes: Dict[str, HashJob] = {}
        self._closed = False
        # Final callbacks for tasks this client no longer waits for: a second final callback
        # of a task lands here (the library promises exactly one).
        self.stray_final_callbacks = 0
        try:
            _native.init(self, config_dir, terminal, platform, app_version, qua, app_id,
                         self._wanted_log_level())
        except BaseException:
            with Client._instance_lock:
                Client._instance = None  # a library that failed to load leaves no half client
            raise

    @classmethod
    def instance(cls) -> Optional["Client"]:
        """The process's Client, or None."""
        return cls._instance

    # -- logging ---------------------------------------------------------------------------

    def _wanted_log_level(self) -> int:
        return _native.LOG_DEV if self._on_log is not None else _threshold_for(log)

    def sync_log_level(self) -> int:
        """Tells the library which of its lines are wanted now (after the host changed the
        "xpupload" logger's level); returns the library level (0 none, 1 error, 2 info,
        3 developer traces)."""
        level = self._wanted_log_level()
        _native.change_log_level(level)
        return level

    # -- work ------------------------------------------------------------------------------

    def hash_file(self, path: Text) -> List[bytes]:
        """The file's block state list (one 20-byte `bytes` per 512 KiB block, the whole
        file's SHA-1 digest last), computed on the calling thread. Raises HashError; for a
        file that could not be opened or read, the HashError is also the file's OSError
        (FileNotFoundError, PermissionError, ... with errno)."""
        _files.clear_last_error()  # the file callbacks run on this thread, inside the call
        states = _native.calc_sha(path)
        if not states:
            raise hash_error(None, "the file could not be hashed",
                             _native._str(_native._text(path)), _files.last_error())
        return states

    def start_hash(self, path: str,
                   on_progress: Optional[Callable[[int, int], Any]] = None) -> HashJob:
        """Hashes in the background; returns a HashJob. A second request for a file whose job
        has not finished returns that job."""
        with self._lock:
            job = self._hashes.get(path)
            if job is not None:
                return job
            job = self._hashes[path] = HashJob(self, path, on_progress)
        _native.call("xpupload_start_calc_sha", path)
        return job

    def file_size(self, path: Text) -> int:
        """The size through the file callbacks; 0 for a file that cannot be read."""
        return _native.get_file_size(path)

    def upload(self, path: Text, uin: int, key: str, states: Optional[Sequence[bytes]] = None,
               on_progress: Optional[ProgressCallback] = None, server_ip: str = "",
               ftn_type: bool = False, ex: str = "", ctl_packet_delay: int = 0,
               compressed_delay: int = 0, ack_packet_delay: int = 0) -> Upload:
        """Starts uploading path for user uin with its upload key; returns an Upload to wait
        on (`result(timeout)`). `states` is the file's block state list (hashed here on the
        calling thread when not given). `on_progress(Progress)` arrives on the library's task
        thread at most every 200 ms while data flows, and once more at the full size when
        the upload succeeded, before its outcome. `server_ip` and `ex` are passed to the
        service unchanged; `ftn_type` marks the service's ftn uploads. The three delays
        (milliseconds, 0 to 4294967295) are the host's own timings, reported unchanged in
        the upload's statistics record ("t_ctl_packet_delay", "t_compressed_delay",
        "t_ack_packet_delay")."""
        self._check_open()
        if states is None:
            states = self.hash_file(path)
        name = _native._str(_native._text(path))
        try:
            size: Optional[int] = os.stat(name).st_size
        except (OSError, ValueError):
            size = None  # a path only the host's opener knows: the library's figure serves
        task_id = _native.create_task(uin, path, key, states, server_ip, ftn_type, ex,
                                      ctl_packet_delay, compressed_delay, ack_packet_delay)
        upload = Upload(self, task_id, name, on_progress, size)
        with self._lock:
            self._uploads[task_id] = upload
        _native.call("xpupload_start_task", task_id)
        return upload

    def upload_file(self, path: Text, uin: int, key: str,
                    on_progress: Optional[ProgressCallback] = None,
                    timeout: Optional[float] = None, **kwargs: Any) -> None:
        """upload() and wait: returns once the file is uploaded, raises UploadError or
        UploadStopped, or TimeoutError after timeout seconds (the upload then goes on).
        Pass `states=` when the file was hashed already, or it is hashed again here."""
        self.upload(path, uin, key, on_progress=on_progress, **kwargs).result(timeout)

    def report_upload_data(self, action: int, uin: int, file_sha: str = "",
                           server_ip: str = "", flag: bool = False, ctl_packet_delay: int = 0,
                           compressed_delay: int = 0, ack_packet_delay: int = 0,
                           multi_connection: bool = False, error_code: int = 0, url: str = "",
                           file_id: str = "", file_name: str = "") -> None:
        """Sends one statistics record of the host's own ("t_action" its event kind; the
        library's own records use 2 and 4) in the background, fire-and-forget. Each value
        becomes the record's member of that name ("t_uin", "t_file_sha", ...); `flag` is
        sent as 1 or 0, `multi_connection` as "t_conn_num" 3 or 1."""
        _native.report_upload_data(action, uin, file_sha, server_ip, flag, ctl_packet_delay,
                                   compressed_delay, ack_packet_delay, multi_connection,
                                   error_code, url, file_id, file_name)

    def reset_connection(self) -> None:
        """Aborts every request in flight (at most once a second); their packets retry."""
        _native.call("xpupload_reset_connection")

    def fini(self) -> None:
        """Cancels every upload (each then ends with UploadStopped, or success if it finished
        first) and releases the connections. Returns at once; the outcomes follow."""
        self._closed = True
        _native.fini()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.fini()

    def _check_open(self) -> None:
        if self._closed:
            raise RuntimeError("xpupload: the client was finished (fini)")

    def _stop_task(self, task_id: str) -> None:
        _native.call("xpupload_stop_task", task_id)

    def _stop_hash(self, job: HashJob) -> None:
        with self._lock:
            if self._hashes.get(job.path) is job:
                del self._hashes[job.path]
        _native.call("xpupload_stop_calc_sha", job.path)

    # -- callbacks from the library (its threads) ----------------------------------------------

    def _create_file(self, path: str) -> int:
        return self._files.add(HostFile(path, self._opener))

    def _destroy_file(self, handle: int) -> None:
        self._files.remove(handle)

    def _file(self, handle: int) -> Optional[HostFile]:
        return self._files.get(handle)

    def _task_progress(self, task_id: str, file_size: int, uploaded: int, speed: int,
                       ex_speed: int, gain_speed: int, flow: int) -> None:
        with self._lock:
            upload = self._uploads.get(task_id)
        if upload is not None:
            upload._progress(file_size, uploaded, speed, ex_speed, gain_speed, flow)

    def _task_details(self, task_id: str, details: TaskDetails) -> None:
        with self._lock:
            upload = self._uploads.get(task_id)
        if upload is not None:
            upload.details = details

    def _final(self, task_id: str) -> Optional[Upload]:
        with self._lock:
            upload = self._uploads.pop(task_id, None)
            if upload is None:
                self.stray_final_callbacks += 1
        if upload is None:
            log.warning("xpupload: a final callback for an unknown task %s", task_id)
        return upload

    def _task_finish(self, task_id: str, code: int, message: str) -> None:
        upload = self._final(task_id)
        if upload is not None:
            upload._finish(code, message)

    def _task_stop(self, task_id: str) -> None:
        upload = self._final(task_id)
        if upload is not None:
            upload._stopped()

    def _hash_progress(self, path: str, file_size: int, offset: int) -> None:
        with self._lock:
            job = self._hashes.get(path)
        if job is not None:
            job._progress(file_size, offset)

    def _hash_finish(self, path: str, states: List[bytes], code: int, file_size: int) -> None:
        with self._lock:
            job = self._hashes.pop(path, None)
        if job is not None:
            job._finish(states, code, file_size)

    def _log(self, level: int, message: str, line: str) -> None:
        if self._on_log is not None:
            _call_safely("log", self._on_log, level, line)
            return
        py_level = _python_level(level, message)
        if log.isEnabledFor(py_level):
            log.log(py_level, "%s", line)

    def _get_isp(self) -> int:
        return self._isp
