"""xpupload: the upload library of the desktop client, for Python hosts.

    import xpupload
    client = xpupload.Client(config_dir="/tmp/xp", app_version="1.0")
    client.settings.upload_host = "127.0.0.1:4433"
    client.settings.ca_file = "ca.pem"
    client.upload_file("big.bin", uin=10001, key=upload_key,
                       on_progress=lambda p: print(p.uploaded, "of", p.file_size))

Failures raise exceptions that name the cause beside the library's code and message
(UploadError with the server's refusal text and libcurl's; TlsError saying which check of
the certificate failed; for a local file, the OSError subclass of its errno, such as
FileNotFoundError, that is also an UploadError or HashError); a cancelled upload raises
UploadStopped. Callbacks arrive on library threads (each says
which). The shared library is loaded by the first call that needs it (importing never
fails for want of it): the one a wheel carries inside this package, else XPUPLOAD_LIBRARY
(its path), XPUPLOAD_BUILD_DIR (a build directory) or the system's library path; when none
loads, that call raises LibraryNotFoundError (an OSError) naming where it looked.
"""

import logging
from typing import Tuple

from . import _native, codes
from ._futures import HashJob, Progress, Upload
from ._native import CallError, LibraryNotFoundError
from .client import Client, Settings
from .errors import (HashError, HashFileError, TaskDetails, TlsError, UploadError,
                     UploadFileError, UploadStopped, XpUploadError)

__all__ = ["Client", "Settings", "Upload", "HashJob", "Progress", "UploadError", "TlsError",
           "UploadFileError", "UploadStopped", "HashError", "HashFileError", "TaskDetails",
           "XpUploadError", "CallError", "LibraryNotFoundError", "codes", "api_version",
           "library_version", "__version__"]

__version__ = "1.0.0"


def api_version() -> Tuple[int, int]:
    """The C interface's version of the loaded library: (major, minor)."""
    v = _native.api_version()
    return v >> 16, v & 0xFFFF


def library_version() -> str:
    """The loaded library's release, "1.0.0"."""
    return _native.version()


# The library's log lines go to this logger; like any library's, silent until the host
# configures logging.
logging.getLogger("xpupload").addHandler(logging.NullHandler())
