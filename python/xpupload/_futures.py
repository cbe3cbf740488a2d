"""Uploads and background hashing jobs as objects a Python host waits on."""

import collections
import logging
import threading

from .errors import HashError, UploadError, UploadStopped

log = logging.getLogger("xpupload")

Progress = collections.namedtuple(
    "Progress", "file_size uploaded speed ex_speed gain_speed flow_state")
Progress.__doc__ = """One progress report of an upload. Sizes in bytes, speeds in bytes per
second: `speed` is measured over the last few seconds; `ex_speed` and `gain_speed` are the
service's extra figures (0 unless it sent a flow state), `flow_state` the server's flow
state for this upload."""


def _call_safely(what, fn, *args):
    """Runs a host callback on a library thread; its exception is logged, never raised there."""
    try:
        fn(*args)
    except Exception:
        log.exception("xpupload: the host's %s callback raised", what)


class _Outcome:
    """Completes once; waiters block on an event, done-callbacks run on the completing thread."""

    def __init__(self):
        self._done = threading.Event()
        self._lock = threading.Lock()
        self._callbacks = []
        self._error = None
        self._value = None

    def _complete(self, value=None, error=None):
        with self._lock:
            if self._done.is_set():
                return False
            self._value, self._error = value, error
            self._done.set()
            callbacks, self._callbacks = self._callbacks, []
        for fn in callbacks:
            _call_safely("done", fn, self)
        return True

    def done(self):
        return self._done.is_set()

    def add_done_callback(self, fn):
        """fn(self) once the outcome is known: at once if it is, otherwise on the library
        thread that completes it."""
        with self._lock:
            if not self._done.is_set():
                self._callbacks.append(fn)
                return
        _call_safely("done", fn, self)

    def wait(self, timeout=None):
        """True once done; False when timeout (seconds) passed first."""
        return self._done.wait(timeout)

    def exception(self, timeout=None):
        if not self._done.wait(timeout):
            raise TimeoutError("still running after %s s" % timeout)
        return self._error

    def result(self, timeout=None):
        error = self.exception(timeout)
        if error is not None:
            raise error
        return self._value


class Upload(_Outcome):
    """One upload task. `result()` returns None once the file is uploaded, or raises
    UploadError (code and message of the failure) or UploadStopped.

    `on_progress(progress)` and the done-callbacks arrive on the library's task thread: one
    thread for all uploads, so keep them short (start the next upload from there if you
    like; the library holds none of its locks then)."""

    def __init__(self, client, task_id, path, on_progress):
        super().__init__()
        self._client = client
        self.task_id = task_id
        self.path = path
        self.progress = None  # the last Progress, or None before the first
        self._on_progress = on_progress
        self.final_callbacks = 0  # how many final callbacks the library made (exactly one)

    def stop(self):
        """Cancels the upload; the outcome becomes UploadStopped (or success, if the upload
        finished first). Returns at once."""
        self._client._stop_task(self.task_id)

    def _progress(self, progress):
        self.progress = progress
        if self._on_progress is not None:
            _call_safely("progress", self._on_progress, progress)

    def _finish(self, code, message):
        self.final_callbacks += 1
        self._complete(error=None if code == 0 else UploadError(code, message, self.path))

    def _stopped(self):
        self.final_callbacks += 1
        self._complete(error=UploadStopped(self.path))

    def __repr__(self):
        return "<Upload %s %s>" % (self.path, "done" if self.done() else "running")


class HashJob(_Outcome):
    """Background hashing of one file. `result()` returns the block state list (a list of
    20-byte `bytes`) or raises HashError; after `cancel()` it raises HashError with code None.

    `on_progress(file_size, offset)` arrives after each 512 KiB block on the library's
    hashing thread, `offset` being where that block began."""

    def __init__(self, client, path, on_progress):
        super().__init__()
        self._client = client
        self.path = path
        self._on_progress = on_progress
        self.file_size = None

    def cancel(self):
        """Withdraws the job: it stops before its next block and result() raises HashError."""
        self._client._stop_hash(self)
        self._complete(error=HashError(None, "hashing cancelled", self.path))

    def _progress(self, file_size, offset):
        if self._on_progress is not None:
            _call_safely("hash progress", self._on_progress, file_size, offset)

    def _finish(self, states, code, file_size):
        self.file_size = file_size
        if code == 0:
            self._complete(value=states)
        else:
            self._complete(error=HashError(code, "background hashing failed", self.path))
