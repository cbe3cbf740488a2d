#!/usr/bin/env python3
"""One upload through the Python binding, timed as bench_upload times the C++ host: hashing
before the clock, from start to the final callback; client CPU seconds over the same span
and the time spent inside the Python read callback.

usage: bench_python_upload.py HOST CA SECRET_FILE PATH [--generic] [--log-debug]
--generic reads through a plain Python file object (seek and readinto) instead of the
binding's positional reads on the file descriptor. --log-debug sets the "xpupload" logger
to DEBUG with a handler writing every line to /dev/null, so every library line is made,
crosses into Python and is formatted; without it, logging stays as a host leaves it
unconfigured (errors only).
"""

import hashlib
import hmac
import io
import logging
import os
import sys
import threading
import time

import xpupload
from xpupload import _files

UIN = 10001


class GenericFile(io.RawIOBase):
    """A file object the binding cannot read by descriptor: seek + readinto in Python."""

    def __init__(self, path):
        self._f = open(path, "rb", buffering=0)

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return self._f.seek(offset, whence)

    def readinto(self, buffer):
        return self._f.readinto(buffer)

    def close(self):
        self._f.close()
        super().close()


def main(argv):
    host, ca, secret_file, path = argv[1:5]
    generic = "--generic" in argv
    log_debug = "--log-debug" in argv
    if log_debug:
        handler = logging.FileHandler(os.devnull)
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        log = logging.getLogger("xpupload")
        log.addHandler(handler)
        log.setLevel(logging.DEBUG)
    with open(secret_file) as f:
        secret = f.readline().strip()
    client = xpupload.Client(app_version="bench", opener=GenericFile if generic else _files.default_opener)
    client.settings.upload_host = host
    client.settings.ca_file = ca
    client.settings.report_host = "127.0.0.1:%d" % closed_port()
    states = client.hash_file(path)
    key = hmac.new(secret.encode(), ("%d:%s" % (UIN, states[-1].hex())).encode(),
                   hashlib.sha256).hexdigest()

    read_seconds = [0.0]
    reads = [0]
    lock = threading.Lock()
    original = _files.HostFile.read_into

    def timed_read(self, view, offset):
        t = time.perf_counter()
        try:
            return original(self, view, offset)
        finally:
            with lock:
                read_seconds[0] += time.perf_counter() - t
                reads[0] += 1

    _files.HostFile.read_into = timed_read
    cpu = time.process_time()
    start = time.monotonic()
    client.upload_file(path, UIN, key, states=states, timeout=1800)
    seconds = time.monotonic() - start
    cpu = time.process_time() - cpu
    size = os.path.getsize(path)
    print("python_upload%s%s bytes=%d seconds=%.3f mib_per_s=%.1f cpu_seconds=%.3f "
          "read_calls=%d read_seconds=%.3f" % ("_generic" if generic else "",
                                               "_log_debug" if log_debug else "", size, seconds,
                                               size / 1048576 / seconds, cpu, reads[0],
                                               read_seconds[0]))
    return 0


def closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
