"""Finds and loads the shared library, once per process, on the first call that needs it."""

import ctypes
import ctypes.util
import glob
import os
import sys
from typing import List, Optional

LIBRARY_ENV = "XPUPLOAD_LIBRARY"      # full path of libxpupload.so / xpupload.dll
BUILD_DIR_ENV = "XPUPLOAD_BUILD_DIR"  # a CMake build directory of the library

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

loaded_from: Optional[str] = None  # the path the library was loaded from, once it is


def _names() -> List[str]:
    if sys.platform == "win32":
        return ["xpupload.dll", "libxpupload.dll"]
    if sys.platform == "darwin":
        return ["libxpupload.dylib"]
    return ["libxpupload.so"]


def _in_dir(directory: str) -> Optional[str]:
    for name in _names():
        path = os.path.join(directory, name)
        if os.path.isfile(path):
            return path
        versioned = sorted(glob.glob(path + ".*"))  # libxpupload.so.1 without the dev link
        if versioned:
            return versioned[0]
    return None


def candidates() -> List[str]:
    """Where the library is looked for, in order (paths that exist, then a system name): the
    library a wheel carries inside the package comes first."""
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        # An explicit path is the only one tried: a wrong one must fail, not fall back.
        return [explicit]
    found: List[Optional[str]] = [_in_dir(_PACKAGE_DIR)]
    build_dirs = []
    if os.environ.get(BUILD_DIR_ENV):
        build_dirs.append(os.environ[BUILD_DIR_ENV])
    # Used straight from a source checkout: python/xpupload -> build/
    build_dirs.append(os.path.join(_PACKAGE_DIR, "..", "..", "build"))
    for build in build_dirs:
        for sub in ("xpImpl", "bin", "."):
            found.append(_in_dir(os.path.join(build, sub)))
    found.append(ctypes.util.find_library("xpupload"))
    return [p for p in found if p]


def _allow_dependencies_beside(path: str) -> None:
    # Windows looks for a DLL's own dependencies (libcurl, the C++ runtime a wheel carries
    # beside it) only in directories it was told about.
    add = getattr(os, "add_dll_directory", None)
    if add is not None and os.path.isabs(path):
        add(os.path.dirname(path))


def load() -> ctypes.CDLL:
    """The loaded library; OSError naming every place tried and how to point at it."""
    global loaded_from
    tried = candidates()
    errors = []
    for path in tried:
        try:
            _allow_dependencies_beside(path)
            lib = ctypes.CDLL(path)
            loaded_from = path
            return lib
        except OSError as e:
            errors.append("%s: %s" % (path, e))
    hint = ("install the xpupload wheel that carries it, set %s to the library's path, or %s "
            "to its build directory" % (LIBRARY_ENV, BUILD_DIR_ENV))
    raise OSError("libxpupload not found (%s); %s" % ("; ".join(errors) or "nothing found", hint))
