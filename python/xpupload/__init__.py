"""xpupload: the upload library of the desktop client, for Python hosts.

    import xpupload
    client = xpupload.Client(config_dir="/tmp/xp", app_version="1.0")
    client.settings.upload_host = "127.0.0.1:4433"
    client.settings.ca_file = "ca.pem"
    client.upload_file("big.bin", uin=10001, key=upload_key,
                       on_progress=lambda p: print(p.uploaded, "of", p.file_size))

Failures raise exceptions carrying the library's code and message (UploadError, HashError);
a cancelled upload raises UploadStopped. Callbacks arrive on library threads (each says
which). The shared library is found through XPUPLOAD_LIBRARY (its path), next to this
package, through XPUPLOAD_BUILD_DIR (a build directory) or on the system's library path.
"""

import logging

from . import codes
from ._futures import HashJob, Progress, Upload
from ._native import CallError
from .client import Client, Settings
from .errors import HashError, UploadError, UploadStopped, XpUploadError

__all__ = ["Client", "Settings", "Upload", "HashJob", "Progress", "UploadError",
           "UploadStopped", "HashError", "XpUploadError", "CallError", "codes",
           "api_version", "library_version", "__version__"]

__version__ = "1.0.0"


def api_version():
    """The C interface's version of the loaded library: (major, minor)."""
    v = _native.api_version()
    return v >> 16, v & 0xFFFF


def library_version():
    """The loaded library's release, "1.0.0"."""
    return _native.version()


from . import _native  # noqa: E402

# The library's log lines go to this logger; like any library's, silent until the host
# configures logging.
logging.getLogger("xpupload").addHandler(logging.NullHandler())
