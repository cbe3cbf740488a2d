"""Uploads and background hashing jobs as objects a Python host waits on."""

import collections
import logging
import threading
import time
from typing import (TYPE_CHECKING, Any, Callable, Deque, Generic, List, NamedTuple, Optional,
                    Tuple, TypeVar)

from .errors import HashError, TaskDetails, UploadStopped, hash_error, is_errno, upload_error
from . import codes

if TYPE_CHECKING:
    from .client import Client

log = logging.getLogger("xpupload")

T = TypeVar("T")
Clock = Callable[[], float]  # seconds, monotonic

# The window the binding's own rate is measured over: long enough to smooth the library's
# 200 ms steps, short enough to follow a change of the link within a few seconds.
RATE_WINDOW_S = 3.0


class Progress(NamedTuple):
    """One progress report of an upload. Sizes in bytes, speeds in bytes per second.

    `rate` is what a progress bar wants: measured by the binding from the uploaded counts
    over the last three seconds. `speed` is the library's own figure, measured over the last
    few seconds and then capped by the service's flow rules (while the server sent no flow
    state it stays near 200 KB/s, whatever the link does); `ex_speed` and `gain_speed` are
    the service's extra figures (0 unless it sent a flow state), `flow_state` the server's
    flow state for this upload. The last report of a successful upload has `uploaded`
    equal to `file_size`, and comes before the upload's outcome."""
    file_size: int
    uploaded: int
    speed: int
    ex_speed: int
    gain_speed: int
    flow_state: int
    rate: int = 0


class RateMeter:
    """Bytes per second over the last RATE_WINDOW_S seconds, from (time, uploaded) points."""

    def __init__(self, clock: Clock, start: int = 0) -> None:
        self._clock = clock
        self._points: Deque[Tuple[float, int]] = collections.deque([(clock(), start)])

    def add(self, uploaded: int) -> int:
        now = self._clock()
        points = self._points
        points.append((now, uploaded))
        # From the oldest point inside the window; after a long gap, from the point before.
        while len(points) > 2 and points[0][0] < now - RATE_WINDOW_S:
            points.popleft()
        t0, u0 = points[0]
        if now <= t0:
            return 0
        return max(0, int((uploaded - u0) / (now - t0)))


def _call_safely(what: str, fn: Callable[..., Any], *args: Any) -> None:
    """Runs a host callback on a library thread; its exception is logged, never raised there."""
    try:
        fn(*args)
    except Exception:
        log.exception("xpupload: the host's %s callback raised", what)


class _Outcome(Generic[T]):
    """Completes once; waiters block on an event, done-callbacks run on the completing thread."""

    def __init__(self) -> None:
        self._done = threading.Event()
        self._lock = threading.Lock()
        self._callbacks: List[Callable[[Any], Any]] = []
        self._error: Optional[BaseException] = None
        self._value: Optional[T] = None

    def _complete(self, value: Optional[T] = None, error: Optional[BaseException] = None) -> bool:
        with self._lock:
            if self._done.is_set():
                return False
            self._value, self._error = value, error
            self._done.set()
            callbacks, self._callbacks = self._callbacks, []
        for fn in callbacks:
            _call_safely("done", fn, self)
        return True

    def done(self) -> bool:
        return self._done.is_set()

    def add_done_callback(self, fn: Callable[[Any], Any]) -> None:
        """fn(self) once the outcome is known: at once if it is, otherwise on the library
        thread that completes it."""
        with self._lock:
            if not self._done.is_set():
                self._callbacks.append(fn)
                return
        _call_safely("done", fn, self)

    def wait(self, timeout: Optional[float] = None) -> bool:
        """True once done; False when timeout (seconds) passed first."""
        return self._done.wait(timeout)

    def exception(self, timeout: Optional[float] = None) -> Optional[BaseException]:
        if not self._done.wait(timeout):
            raise TimeoutError("still running after %s s" % timeout)
        return self._error

    def result(self, timeout: Optional[float] = None) -> Optional[T]:
        error = self.exception(timeout)
        if error is not None:
            raise error
        return self._value


class Upload(_Outcome[None]):
    """One upload task. `result()` returns None once the file is uploaded, or raises
    UploadError (code and message of the failure) or UploadStopped.

    `on_progress(progress)` and the done-callbacks arrive on the library's task thread: one
    thread for all uploads, so keep them short (start the next upload from there if you
    like; the library holds none of its locks then)."""

    def __init__(self, client: "Client", task_id: str, path: str,
                 on_progress: Optional[Callable[[Progress], Any]], file_size: Optional[int],
                 clock: Clock = time.monotonic) -> None:
        super().__init__()
        self._client = client
        self.task_id = task_id
        self.path = path
        self.progress: Optional[Progress] = None  # the last Progress, or None before the first
        self._on_progress = on_progress
        self._file_size = file_size  # as the host's file system gave it when the upload began
        self._meter = RateMeter(clock)
        self.final_callbacks = 0  # how many final callbacks the library made (exactly one)
        # How the task ended, in detail: set just before the final callback.
        self.details: Optional[TaskDetails] = None

    def stop(self) -> None:
        """Cancels the upload; the outcome becomes UploadStopped (or success, if the upload
        finished first). Returns at once."""
        self._client._stop_task(self.task_id)

    def _report(self, progress: Progress) -> None:
        self.progress = progress
        if self._on_progress is not None:
            _call_safely("progress", self._on_progress, progress)

    def _progress(self, file_size: int, uploaded: int, speed: int, ex_speed: int,
                  gain_speed: int, flow_state: int) -> None:
        self._report(Progress(file_size, uploaded, speed, ex_speed, gain_speed, flow_state,
                              self._meter.add(uploaded)))

    def _finish(self, code: int, message: str) -> None:
        self.final_callbacks += 1
        if code == 0:
            self._report_full_size()
        self._complete(error=None if code == 0 else
                       upload_error(code, message, self.path, self.details))

    def _report_full_size(self) -> None:
        # The library reports at most every 200 ms and only while bytes move, so its last
        # figure usually falls short of the size (a fast small upload may have none at all):
        # the bar gets its 100 % here, before the outcome.
        last = self.progress
        size = last.file_size if last is not None else self._file_size
        if size is None or (last is not None and last.uploaded >= size):
            return
        if last is None:
            last = Progress(size, 0, 0, 0, 0, 0)
        self._report(last._replace(uploaded=size, rate=self._meter.add(size)))

    def _stopped(self) -> None:
        self.final_callbacks += 1
        self._complete(error=UploadStopped(self.path))

    def __repr__(self) -> str:
        return "<Upload %s %s>" % (self.path, "done" if self.done() else "running")


class HashJob(_Outcome[List[bytes]]):
    """Background hashing of one file. `result()` returns the block state list (a list of
    20-byte `bytes`) or raises HashError; after `cancel()` it raises HashError with code None.

    `on_progress(file_size, offset)` arrives after each 512 KiB block on the library's
    hashing thread, `offset` being where that block began."""

    def __init__(self, client: "Client", path: str,
                 on_progress: Optional[Callable[[int, int], Any]]) -> None:
        super().__init__()
        self._client = client
        self.path = path
        self._on_progress = on_progress
        self.file_size: Optional[int] = None

    def cancel(self) -> None:
        """Withdraws the job: it stops before its next block and result() raises HashError."""
        self._client._stop_hash(self)
        self._complete(error=HashError(None, "hashing cancelled", self.path))

    def _progress(self, file_size: int, offset: int) -> None:
        if self._on_progress is not None:
            _call_safely("hash progress", self._on_progress, file_size, offset)

    def _finish(self, states: List[bytes], code: int, file_size: int) -> None:
        self.file_size = file_size
        if code == 0:
            self._complete(value=states)
            return
        # A code the library does not name is the file object's own result: its errno.
        own = codes.name(code, "hashing") is None and is_errno(code)
        self._complete(error=hash_error(code, "background hashing failed", self.path,
                                        code if own else 0))
