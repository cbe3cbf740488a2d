"""The library as a Python host uses it: one Client per process."""

import logging
import threading

from . import _native
from ._files import FileTable, HostFile, default_opener
from ._futures import HashJob, Progress, Upload, _call_safely
from .errors import HashError

log = logging.getLogger("xpupload")

# Library log levels and the logging levels they become.
_LOG_LEVELS = {1: logging.ERROR, 2: logging.INFO, 3: logging.DEBUG}


class Settings:
    """The library's settings. Each applies to requests and messages prepared after it is
    set; set them from one thread, while no upload is being created (`rate_limit` is the
    exception: any thread, any time, running uploads included). The library has no getters
    for most of them: reading one returns the value last set through this object."""

    def __init__(self):
        self._values = {"upload_host": "", "report_host": "", "ca_file": "", "proxy": None,
                        "english": False, "net_type": 0, "rate_limit": 0}

    def _set(self, name, value, apply):
        apply(value)
        self._values[name] = value

    @property
    def upload_host(self):
        """"host[:port]" where uploads go; "" means the service's default host."""
        return self._values["upload_host"]

    @upload_host.setter
    def upload_host(self, host):
        self._set("upload_host", host, lambda v: _native.call("xpupload_set_upload_host", v))

    @property
    def report_host(self):
        """"host[:port]" where statistics records go; "" means the service's default."""
        return self._values["report_host"]

    @report_host.setter
    def report_host(self, host):
        self._set("report_host", host, lambda v: _native.call("xpupload_set_report_host", v))

    @property
    def ca_file(self):
        """PEM file of trusted CAs; "" means the system's store. Verification is always on."""
        return self._values["ca_file"]

    @ca_file.setter
    def ca_file(self, path):
        self._set("ca_file", path, lambda v: _native.call("xpupload_set_ca_file", v))

    @property
    def proxy(self):
        """None, or (host, port) or (host, port, user, password): an HTTP proxy for every
        later request. The credentials are used only when user is not empty."""
        return self._values["proxy"]

    @proxy.setter
    def proxy(self, value):
        host, port, user, password = ("", 0, "", "") if not value else (tuple(value) + ("", ""))[:4]
        self._set("proxy", value or None,
                  lambda _: _native.call("xpupload_set_http_proxy", host, port, user, password))

    @property
    def english(self):
        """English instead of Chinese user-visible messages (the library's default is
        Chinese)."""
        return self._values["english"]

    @english.setter
    def english(self, on):
        self._set("english", bool(on), lambda v: _native.call("xpupload_set_eng_lang", v))

    @property
    def test_upload_env(self):
        """Uploads go to the service's test path. Read from the library itself."""
        return _native.is_test_upload_env()

    @test_upload_env.setter
    def test_upload_env(self, on):
        _native.call("xpupload_set_test_upload_env", bool(on))

    @property
    def net_type(self):
        """The host's network type (0 unknown, 1 Wi-Fi, 2 Ethernet, 3 mobile), reported in
        the statistics; the library does not interpret it."""
        return self._values["net_type"]

    @net_type.setter
    def net_type(self, value):
        self._set("net_type", int(value), lambda v: _native.call("xpupload_set_net_type", v))

    @property
    def rate_limit(self):
        """Cap of all uploads together in bytes per second; 0 (the default) means none."""
        return self._values["rate_limit"]

    @rate_limit.setter
    def rate_limit(self, bytes_per_second):
        value = int(bytes_per_second)
        if value < 0:
            raise ValueError("rate_limit must be 0 or more bytes per second")
        self._set("rate_limit", value, lambda v: _native.call("xpupload_set_upload_rate_limit", v))

    def write_ip_config(self, text, extra=""):
        """Writes text to uploadSDK.conf in the client's config_dir (never read back)."""
        _native.call("xpupload_set_ip_config", text, extra)


class Client:
    """The upload library for this process (the library itself is a process-wide singleton,
    so there is at most one Client; creating it initialises the library).

    Files are read through Python file objects: `opener(path)` returns a binary file object
    (default: `open(path, "rb", buffering=0)`) when the library opens the file; it is called
    on the library thread that opens it. Log lines go to the logger "xpupload" (library
    levels error, info, developer trace as ERROR, INFO, DEBUG), or to `on_log(level, line)`:
    that one is called from any library thread, often while the library holds a lock, so it
    must be thread-safe and must not call into the library.

    After `fini()` the library may still deliver final callbacks; the client's callbacks stay
    in place for the rest of the process, so that is safe.
    """

    _instance = None
    _instance_lock = threading.Lock()

    def __init__(self, config_dir="", terminal="", platform="", app_version="", qua="",
                 app_id=0, opener=default_opener, on_log=None, isp=0):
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
        self._uploads = {}
        self._hashes = {}
        self._closed = False
        # Final callbacks for tasks this client no longer waits for: a second final callback
        # of a task lands here (the library promises exactly one).
        self.stray_final_callbacks = 0
        _native.init(self, config_dir, terminal, platform, app_version, qua, app_id)

    @classmethod
    def instance(cls):
        """The process's Client, or None."""
        return cls._instance

    # -- work ------------------------------------------------------------------------------

    def hash_file(self, path):
        """The file's block state list (one 20-byte `bytes` per 512 KiB block, the whole
        file's SHA-1 digest last), computed on the calling thread. Raises HashError."""
        states = _native.calc_sha(path)
        if not states:
            raise HashError(None, "the file could not be hashed", path)
        return states

    def start_hash(self, path, on_progress=None):
        """Hashes in the background; returns a HashJob. A second request for a file whose job
        has not finished returns that job."""
        with self._lock:
            job = self._hashes.get(path)
            if job is not None:
                return job
            job = self._hashes[path] = HashJob(self, path, on_progress)
        _native.call("xpupload_start_calc_sha", path)
        return job

    def file_size(self, path):
        """The size through the file callbacks; 0 for a file that cannot be read."""
        return _native.get_file_size(path)

    def upload(self, path, uin, key, states=None, on_progress=None, server_ip="",
               ftn_type=False, ex=""):
        """Starts uploading path for user uin with its upload key; returns an Upload to wait
        on (`result(timeout)`). `states` is the file's block state list (hashed here on the
        calling thread when not given). `on_progress(Progress)` arrives on the library's task
        thread at most every 200 ms while data flows. `server_ip` and `ex` are passed to the
        service unchanged; `ftn_type` marks the service's ftn uploads."""
        self._check_open()
        if states is None:
            states = self.hash_file(path)
        task_id = _native.create_task(uin, path, key, states, server_ip, ftn_type, ex)
        upload = Upload(self, task_id, path, on_progress)
        with self._lock:
            self._uploads[task_id] = upload
        _native.call("xpupload_start_task", task_id)
        return upload

    def upload_file(self, path, uin, key, on_progress=None, timeout=None, **kwargs):
        """upload() and wait: returns once the file is uploaded, raises UploadError or
        UploadStopped, or TimeoutError after timeout seconds (the upload then goes on)."""
        return self.upload(path, uin, key, on_progress=on_progress, **kwargs).result(timeout)

    def reset_connection(self):
        """Aborts every request in flight (at most once a second); their packets retry."""
        _native.call("xpupload_reset_connection")

    def fini(self):
        """Cancels every upload (each then ends with UploadStopped, or success if it finished
        first) and releases the connections. Returns at once; the outcomes follow."""
        self._closed = True
        _native.fini()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.fini()

    def _check_open(self):
        if self._closed:
            raise RuntimeError("xpupload: the client was finished (fini)")

    def _stop_task(self, task_id):
        _native.call("xpupload_stop_task", task_id)

    def _stop_hash(self, job):
        with self._lock:
            if self._hashes.get(job.path) is job:
                del self._hashes[job.path]
        _native.call("xpupload_stop_calc_sha", job.path)

    # -- callbacks from the library (its threads) ----------------------------------------------

    def _create_file(self, path):
        return self._files.add(HostFile(path, self._opener))

    def _destroy_file(self, handle):
        self._files.remove(handle)

    def _file(self, handle):
        return self._files.get(handle)

    def _task_progress(self, task_id, file_size, uploaded, speed, ex_speed, gain_speed, flow):
        with self._lock:
            upload = self._uploads.get(task_id)
        if upload is not None:
            upload._progress(Progress(file_size, uploaded, speed, ex_speed, gain_speed, flow))

    def _final(self, task_id):
        with self._lock:
            upload = self._uploads.pop(task_id, None)
            if upload is None:
                self.stray_final_callbacks += 1
        if upload is None:
            log.warning("xpupload: a final callback for an unknown task %s", task_id)
        return upload

    def _task_finish(self, task_id, code, message):
        upload = self._final(task_id)
        if upload is not None:
            upload._finish(code, message)

    def _task_stop(self, task_id):
        upload = self._final(task_id)
        if upload is not None:
            upload._stopped()

    def _hash_progress(self, path, file_size, offset):
        with self._lock:
            job = self._hashes.get(path)
        if job is not None:
            job._progress(file_size, offset)

    def _hash_finish(self, path, states, code, file_size):
        with self._lock:
            job = self._hashes.pop(path, None)
        if job is not None:
            job._finish(states, code, file_size)

    def _log_wanted(self, level):
        return self._on_log is not None or log.isEnabledFor(_LOG_LEVELS.get(level, logging.DEBUG))

    def _log(self, level, line):
        if self._on_log is not None:
            _call_safely("log", self._on_log, level, line)
        else:
            py_level = _LOG_LEVELS.get(level, logging.DEBUG)
            if log.isEnabledFor(py_level):
                log.log(py_level, "%s", line)

    def _get_isp(self):
        return self._isp
