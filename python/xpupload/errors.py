"""What goes wrong, as exceptions that name the cause.

Each carries the library's code and its user-visible message unchanged (`code`, `name`,
`message`), and beside them what the library learnt about the failure: `cause`, a plain
sentence for the code; for an upload, libcurl's own error text, which certificate check
failed and the server's refusal text. A local file that could not be opened or read is also
the `OSError` subclass Python people expect (FileNotFoundError, PermissionError, ...), with
`errno`, `strerror` and `filename`.
"""

import errno as errno_module
import os
from typing import Dict, Optional, Tuple, Type

from . import codes
from ._details import TLS_CHECKS, TaskDetails

__all__ = ["TLS_CHECKS", "TaskDetails", "XpUploadError", "UploadError", "TlsError",
           "UploadFileError", "UploadStopped", "HashError", "HashFileError", "upload_error",
           "hash_error", "is_errno"]

class XpUploadError(Exception):
    """A failure reported by the library. `code` is the library's error code (see
    `xpupload.codes`), `name` its symbolic name, `message` the library's user-visible text
    for it (kept as the library gives it), `cause` a plain sentence naming what happened."""

    def __init__(self, code: Optional[int], message: str, path: Optional[str] = None,
                 cause: Optional[str] = None) -> None:
        self.code = code
        self.name = codes.name(code) if code is not None else None
        self.message = message or ""
        self.path = path
        self.cause = cause or self.message
        self._text = self._compose()
        super().__init__(self._text)

    def _compose(self) -> str:
        text = "%s (code %s%s)" % (self.cause or "failed", self.code,
                                   ", " + self.name if self.name else "")
        return ("%s: " % self.path if self.path else "") + text

    def __str__(self) -> str:
        return self._text


class UploadError(XpUploadError):
    """An upload that ended with a failure (onTaskFinish with a nonzero code). `message`
    stays the library's text (empty for a refusal of the opening packet); `cause` names the
    failure in a sentence, `server_message` is the server's own text of a refusal,
    `transport_error` libcurl's error text of the failed request, `tls_check` which check
    of the server's certificate failed (None, "untrusted", "expired", "name_mismatch",
    "other"), `os_error` the errno of a local file the library could not read (0 if none)."""

    code: int

    def __init__(self, code: int, message: str, path: Optional[str] = None,
                 details: Optional[TaskDetails] = None) -> None:
        self.details = details
        self.server_message = details.server_message if details else ""
        self.transport_error = details.transport_error if details else ""
        self.tls_check = details.tls_check if details else None
        self.os_error = details.os_error if details else 0
        cause = details.cause if details and details.cause else None
        if cause is None:
            cause = codes.describe(code)
        if not cause and not message and codes.name(code) is None:
            cause = "refused by the server"
        super().__init__(code, message, path, cause)

    def _compose(self) -> str:
        text = super()._compose()
        if self.server_message:
            text += ': the server said "%s"' % self.server_message
        if self.transport_error:
            text += " [%s]" % self.transport_error
        return text


class TlsError(UploadError):
    """An upload that failed because the server's certificate was not accepted; `tls_check`
    says which check failed."""


class UploadFileError(UploadError, OSError):
    """An upload that failed on its local file (code 10006 with the host's errno): also the
    OSError of that errno, so `except FileNotFoundError` and `e.errno` work as usual."""

    def __init__(self, code: int, message: str, path: Optional[str] = None,
                 details: Optional[TaskDetails] = None) -> None:
        UploadError.__init__(self, code, message, path, details)
        _set_os_fields(self, self.os_error, path)


class UploadStopped(Exception):
    """An upload cancelled by Upload.stop() or Client.fini() before it finished."""

    def __init__(self, path: Optional[str] = None) -> None:
        self.path = path
        super().__init__("%supload stopped" % ("%s: " % path if path else ""))


class HashError(XpUploadError):
    """Hashing that produced no block state list. For a background job `code` is the
    library's code or the file's own (an errno value from the Python file object); None
    after cancel() and for synchronous hashing."""

    def __init__(self, code: Optional[int], message: str, path: Optional[str] = None,
                 os_error: int = 0) -> None:
        self.os_error = os_error
        cause = message
        if os_error:
            cause = "%s: %s" % (message, os.strerror(os_error))
        super().__init__(code, message, path, cause)


class HashFileError(HashError, OSError):
    """Hashing that failed on its local file: also the OSError of that errno."""

    def __init__(self, code: Optional[int], message: str, path: Optional[str] = None,
                 os_error: int = 0) -> None:
        HashError.__init__(self, code, message, path, os_error)
        _set_os_fields(self, os_error, path)


def _set_os_fields(e: OSError, err: int, path: Optional[str]) -> None:
    e.errno = err
    e.strerror = os.strerror(err)
    e.filename = path


# One class per (base, OSError subclass), made once: UploadFileError + FileNotFoundError...
_FILE_CLASSES: Dict[Tuple[type, type], type] = {}


def _file_class(base: Type[XpUploadError], err: int) -> type:
    os_class = type(OSError(err, os.strerror(err)))  # errno -> FileNotFoundError, ...
    if os_class is OSError:
        return base
    key = (base, os_class)
    if key not in _FILE_CLASSES:
        name = base.__name__.replace("Error", "") + os_class.__name__
        _FILE_CLASSES[key] = type(name, (base, os_class), {"__module__": __name__})
    return _FILE_CLASSES[key]


def upload_error(code: int, message: str, path: Optional[str],
                 details: Optional[TaskDetails]) -> UploadError:
    """The exception an upload that ended with code raises: the file's OSError subclass for
    a file it could not read, TlsError for a refused certificate, UploadError otherwise."""
    if details is not None and details.os_error > 0:
        cls = _file_class(UploadFileError, details.os_error)
        error: UploadError = cls(code, message, path, details)
        return error
    if details is not None and details.tls_check is not None:
        return TlsError(code, message, path, details)
    return UploadError(code, message, path, details)


def hash_error(code: Optional[int], message: str, path: Optional[str],
               os_error: int) -> HashError:
    """HashError, or the file's OSError subclass of it when the file's errno is known."""
    if os_error > 0:
        cls = _file_class(HashFileError, os_error)
        error: HashError = cls(code, message, path, os_error)
        return error
    return HashError(code, message, path, os_error)


def is_errno(code: int) -> bool:
    """Whether a host file result is an errno value (the binding's file objects give one)."""
    return code in errno_module.errorcode
