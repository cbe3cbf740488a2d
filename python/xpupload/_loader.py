"""Finds and loads the shared library, once per process."""

import ctypes
import ctypes.util
import glob
import os
import sys

LIBRARY_ENV = "XPUPLOAD_LIBRARY"      # full path of libxpupload.so / xpupload.dll
BUILD_DIR_ENV = "XPUPLOAD_BUILD_DIR"  # a CMake build directory of the library

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _names():
    if sys.platform == "win32":
        return ["xpupload.dll", "libxpupload.dll"]
    if sys.platform == "darwin":
        return ["libxpupload.dylib"]
    return ["libxpupload.so"]


def _in_dir(directory):
    for name in _names():
        path = os.path.join(directory, name)
        if os.path.isfile(path):
            return path
        versioned = sorted(glob.glob(path + ".*"))  # libxpupload.so.1 without the dev link
        if versioned:
            return versioned[0]
    return None


def candidates():
    """Where the library is looked for, in order (paths that exist, then a system name)."""
    found = []
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        # An explicit path is the only one tried: a wrong one must fail, not fall back.
        return [explicit]
    found.append(_in_dir(_PACKAGE_DIR))
    build_dirs = []
    if os.environ.get(BUILD_DIR_ENV):
        build_dirs.append(os.environ[BUILD_DIR_ENV])
    # Used straight from a source checkout: python/xpupload -> build/
    build_dirs.append(os.path.join(_PACKAGE_DIR, "..", "..", "build"))
    for build in build_dirs:
        for sub in ("xpImpl", "bin", "."):
            found.append(_in_dir(os.path.join(build, sub)))
    system = ctypes.util.find_library("xpupload")
    found.append(system)
    return [p for p in found if p]


def load():
    tried = candidates()
    errors = []
    for path in tried:
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append("%s: %s" % (path, e))
    hint = ("set %s to the library's path, or %s to its build directory"
            % (LIBRARY_ENV, BUILD_DIR_ENV))
    raise OSError("libxpupload not found (%s); %s" % ("; ".join(errors) or "nothing found", hint))
