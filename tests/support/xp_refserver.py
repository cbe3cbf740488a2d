"""The reference server for the binding tests: started on a free port of 127.0.0.1 with its
own CA and a secret of ours, so the tests derive upload keys themselves and read the
server's stored copy to check each upload.

Used in-process by the Python tests (RefServer) and as a command by the C# test and the
examples:

    xp_refserver.py --server BIN exec [--delay-ms N] -- CMD...
        runs CMD with XPUPLOAD_TEST_HOST, _CA, _DATA and _SECRET set; exits with its status.
    xp_refserver.py --server BIN example --uin N -- CMD...
        uploads a fresh file with CMD FILE HOST REPORT_HOST CA UIN KEY (the order of the
        C example's arguments) and checks the stored copy; a wrong key must fail the run.
"""

import argparse
import hashlib
import hmac
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

START_TIMEOUT_S = 20


class RefServer:
    """One xpupload-server process with a data directory of its own."""

    def __init__(self, server_bin, extra_args=()):
        self.data_dir = tempfile.mkdtemp(prefix="xpbind-server-")
        self.secret = secrets.token_hex(16)
        secret_file = os.path.join(self.data_dir, "test-secret")
        with open(secret_file, "w") as f:
            f.write(self.secret + "\n")
        self._stdout = open(os.path.join(self.data_dir, "stdout"), "w+")
        self._stderr = open(os.path.join(self.data_dir, "stderr"), "w+")
        self.proc = subprocess.Popen(
            [server_bin, "--data-dir", self.data_dir, "--secret-file", secret_file,
             "--report-port", "0", *extra_args],
            stdout=self._stdout, stderr=self._stderr)
        line = self._wait_for_first_line()
        fields = dict(item.split("=", 1) for item in line.split())
        self.port = int(fields["https-port"])
        self.report_port = int(fields["report-port"])
        self.ca = fields["ca"]
        self.host = "127.0.0.1:%d" % self.port
        self.report_host = "127.0.0.1:%d" % self.report_port

    def _wait_for_first_line(self):
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            self._stdout.seek(0)
            line = self._stdout.readline()
            if line.startswith("https-port=") and line.endswith("\n"):
                return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        self._stderr.seek(0)
        raise RuntimeError("xpupload-server did not start: " + self._stderr.read())

    def key(self, uin, digest_hex):
        """The upload key the server expects for this user and file digest."""
        message = ("%d:%s" % (uin, digest_hex)).encode()
        return hmac.new(self.secret.encode(), message, hashlib.sha256).hexdigest()

    def key_for_file(self, uin, path):
        return self.key(uin, sha1_of(path))

    def stored_path(self, path):
        return os.path.join(self.data_dir, "store", sha1_of(path))

    def stored_copy_matches(self, path):
        """True when the store holds a file with the same bytes as path."""
        stored = self.stored_path(path)
        if not os.path.isfile(stored) or os.path.getsize(stored) != os.path.getsize(path):
            return False
        return sha1_of(stored) == sha1_of(path)

    def stored_files(self):
        store = os.path.join(self.data_dir, "store")
        return sorted(os.listdir(store)) if os.path.isdir(store) else []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._stdout.close()
        self._stderr.close()

    def remove(self):
        self.stop()
        shutil.rmtree(self.data_dir, ignore_errors=True)

    def env(self):
        return {"XPUPLOAD_TEST_HOST": self.host, "XPUPLOAD_TEST_REPORT_HOST": self.report_host,
                "XPUPLOAD_TEST_CA": self.ca, "XPUPLOAD_TEST_DATA": self.data_dir,
                "XPUPLOAD_TEST_SECRET": self.secret}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()


def sha1_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def make_file(directory, size, name=None):
    """A file of size random bytes (fresh bytes: the store never holds them yet)."""
    path = os.path.join(directory, name or "file-%d-%s.bin" % (size, secrets.token_hex(4)))
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n
    return path


def _exec(server, cmd):
    env = dict(os.environ, **server.env())
    return subprocess.call(cmd, env=env)


def _example(server, uin, size, cmd):
    work = tempfile.mkdtemp(prefix="xpbind-example-")
    try:
        path = make_file(work, size, "example.bin")
        def run(key):
            return subprocess.call(cmd + [path, server.host, server.report_host, server.ca,
                                          str(uin), key])
        rc = run("0" * 64)
        if rc != 1 or server.stored_files():
            print("example: a wrong key should fail the run with 1, not %d" % rc)
            return 1
        rc = run(server.key_for_file(uin, path))
        if rc != 0:
            print("example: %s exited with %d" % (cmd[0], rc))
            return 1
        if not server.stored_copy_matches(path):
            print("example: the server holds no copy of the uploaded file")
            return 1
        print("example: %s uploaded %d bytes, stored copy verified" % (" ".join(cmd), size))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", required=True, help="path of xpupload-server")
    sub = parser.add_subparsers(dest="what", required=True)
    run = sub.add_parser("exec")
    run.add_argument("--delay-ms", type=int, default=0)
    run.add_argument("cmd", nargs="+")
    ex = sub.add_parser("example")
    ex.add_argument("--uin", type=int, default=10001)
    ex.add_argument("--size", type=int, default=3 * 524288 + 1234)
    ex.add_argument("cmd", nargs="+")
    args = parser.parse_args(argv)
    extra = ["--delay-ms", str(args.delay_ms)] if getattr(args, "delay_ms", 0) else []
    with RefServer(args.server, extra) as server:
        if args.what == "exec":
            return _exec(server, args.cmd)
        return _example(server, args.uin, args.size, args.cmd)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
