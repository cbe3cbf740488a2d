"""Local files as the library reads them: Python file objects behind the file callbacks.

The library asks for a file object by path, opens it, asks its size, reads it at offsets and
closes it, each object from one thread at a time (but different objects from different
library threads at once). Each object here wraps one Python binary file object, made by the
host's opener when the library opens the file.
"""

import errno
import io
import os
import threading
from typing import IO, Any, Callable, Dict, Optional, Tuple

# The host's file opener: a path in, a binary file object out (raising OSError to refuse).
Opener = Callable[[str], Any]

# What a read or an open reports when the Python file fails without an errno of its own.
EIO = errno.EIO


_last = threading.local()  # the errno of this thread's last failed open or read


def last_error() -> int:
    """The errno of the calling thread's last failed file step (0 if none)."""
    return int(getattr(_last, "error", 0))


def clear_last_error() -> None:
    _last.error = 0


def default_opener(path: str) -> IO[bytes]:
    """Unbuffered: the library reads whole 512 KiB blocks at known offsets."""
    return open(path, "rb", buffering=0)


def error_code(exc: BaseException) -> int:
    """The nonzero code the library passes on for a failed open or read."""
    code = getattr(exc, "errno", None)
    return code if isinstance(code, int) and code > 0 else EIO


class HostFile:
    """One file the library asked for; `opener(path)` runs when the library opens it."""

    def __init__(self, path: str, opener: Opener) -> None:
        self.path = path
        self._opener = opener
        self._file: Any = None
        self._fd: Optional[int] = None  # set for plain OS files: positional reads without seeking
        self.error = 0  # errno of the last failed open or read, for the library to ask

    def open(self) -> int:
        if self._file is not None:
            return 0
        try:
            f = self._opener(self.path)
        except Exception as exc:  # the host's opener failing is the open's result
            return self._failed(exc)
        self._file = f
        if type(f) in (io.FileIO, io.BufferedReader) and hasattr(os, "preadv"):
            self._fd = f.fileno()
        return 0

    def close(self) -> None:
        f, self._file, self._fd = self._file, None, None
        if f is not None:
            try:
                f.close()
            except Exception:
                pass

    def size(self) -> int:
        f = self._file
        if f is None:
            return 0
        try:
            if self._fd is not None:
                return os.fstat(self._fd).st_size
            return int(f.seek(0, io.SEEK_END))
        except Exception:
            return 0

    def read_into(self, view: memoryview, offset: int) -> Tuple[int, int]:
        """Fills view from offset; returns (code, bytes delivered)."""
        f = self._file
        if f is None:
            return EIO, 0
        want = len(view)
        got = 0
        try:
            if self._fd is not None:
                while got < want:
                    n = os.preadv(self._fd, [view[got:]], offset + got)
                    if n <= 0:
                        break
                    got += n
            else:
                f.seek(offset)
                while got < want:
                    n = int(f.readinto(view[got:]) or 0)
                    if not n:
                        break
                    got += n
        except Exception as exc:
            return self._failed(exc), 0
        return 0, got

    def _failed(self, exc: BaseException) -> int:
        self.error = _last.error = error_code(exc)
        return self.error


class FileTable:
    """Host files by the handle the library holds; handles are small integers, never 0."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._files: Dict[int, HostFile] = {}
        self._next = 1

    def add(self, host_file: HostFile) -> int:
        with self._lock:
            handle = self._next
            self._next += 1
            self._files[handle] = host_file
            return handle

    def get(self, handle: int) -> Optional[HostFile]:
        with self._lock:
            return self._files.get(handle)

    def remove(self, handle: int) -> None:
        with self._lock:
            f = self._files.pop(handle, None)
        if f is not None:
            f.close()

    def __len__(self) -> int:
        with self._lock:
            return len(self._files)
