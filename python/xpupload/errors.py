"""What goes wrong, as exceptions: each carries the library's code and its message."""

import os
from typing import Optional

from . import codes


class XpUploadError(Exception):
    """A failure reported by the library. `code` is the library's error code (see
    `xpupload.codes`), `name` its symbolic name, `message` the user-visible text."""

    def __init__(self, code: Optional[int], message: str, path: Optional[str] = None) -> None:
        self.code = code
        self.name = codes.name(code) if code is not None else None
        self.message = message or ""
        self.path = path
        text = "%s (code %s%s)" % (self.message or "failed", code,
                                   ", " + self.name if self.name else "")
        super().__init__(("%s: " % path if path else "") + text)


class UploadError(XpUploadError):
    """An upload that ended with a failure (onTaskFinish with a nonzero code). A refusal of
    the upload by the server carries the server's code, no name and no message of the
    library's (the server's own text is in the log)."""

    code: int

    def __init__(self, code: int, message: str, path: Optional[str] = None) -> None:
        if not message and codes.name(code) is None:
            message = "refused by the server"
        super().__init__(code, message, path)


class UploadStopped(Exception):
    """An upload cancelled by Upload.stop() or Client.fini() before it finished."""

    def __init__(self, path: Optional[str] = None) -> None:
        self.path = path
        super().__init__("%supload stopped" % ("%s: " % path if path else ""))


class HashError(XpUploadError):
    """Hashing that produced no block state list. For a background job `code` is the
    library's code or the file's own (an errno value from the Python file object, its text
    then the message); None after cancel(). Synchronous hashing has no code."""

    def __init__(self, code: Optional[int], message: str, path: Optional[str] = None) -> None:
        if code is not None and code > 0 and codes.name(code, "hashing") is None:
            message = "%s: %s" % (message, os.strerror(code))
        super().__init__(code, message, path)
