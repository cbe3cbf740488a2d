"""Fixtures of the binding tests: one reference server and one library client for the
session, fresh random files per test, and the stored-copy check.

XPUPLOAD_TEST_SERVER names xpupload-server (default: the source tree's build/), and the
package finds libxpupload.so through XPUPLOAD_LIBRARY or XPUPLOAD_BUILD_DIR.
"""

import os
import subprocess
import sys

import pytest

_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(_ROOT, "tests", "support"))

import xp_refserver  # noqa: E402
import xpupload  # noqa: E402

UIN = 424242


def _build_path(*parts):
    build = os.environ.get("XPUPLOAD_BUILD_DIR") or os.path.join(_ROOT, "build")
    return os.path.join(build, *parts)


@pytest.fixture(scope="session")
def server_bin():
    return os.environ.get("XPUPLOAD_TEST_SERVER") or _build_path("server", "xpupload-server")


@pytest.fixture(scope="session")
def cli_bin():
    return os.environ.get("XPUPLOAD_TEST_CLI") or _build_path("bin", "xpupload")


@pytest.fixture(scope="session")
def server(server_bin):
    with xp_refserver.RefServer(server_bin) as s:
        yield s


@pytest.fixture(scope="session")
def client(server, tmp_path_factory):
    """The process's one library client, pointed at the session's server."""
    config = tmp_path_factory.mktemp("config")
    c = xpupload.Client(config_dir=str(config), app_version="1.0.0", platform="pytest")
    c.settings.upload_host = server.host
    c.settings.report_host = server.report_host
    c.settings.ca_file = server.ca
    c.settings.english = True
    yield c
    c.fini()  # lets go of the server's connections before the server stops


@pytest.fixture
def make_file(tmp_path):
    def make(size, name=None):
        return xp_refserver.make_file(str(tmp_path), size, name)
    return make


@pytest.fixture
def settings_restored(client):
    """Settings a test changes go back to the session's values afterwards."""
    s = client.settings
    saved = {name: getattr(s, name) for name in
             ("upload_host", "ca_file", "english", "rate_limit", "proxy", "test_upload_env")}
    yield s
    for name, value in saved.items():
        setattr(s, name, value)


def upload_error(upload, timeout=60):
    """The UploadError an upload ended with (fails the test if it succeeded)."""
    with pytest.raises(xpupload.UploadError) as info:
        upload.result(timeout)
    return info.value


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    """A CA of our own and three server certificates it signed: good for 127.0.0.1, expired,
    and for another name."""
    d = tmp_path_factory.mktemp("certs")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=test-ca",
             "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=keyCertSign", cwd=d)
    made = {}
    for name, san, days in [("good", "IP:127.0.0.1", "2"), ("expired", "IP:127.0.0.1", "-1"),
                            ("other-name", "DNS:other.example", "2")]:
        (d / (name + ".ext")).write_text("subjectAltName=%s\n" % san)
        _openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
                 "-subj", "/CN=" + san.split(":", 1)[1], cwd=d)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-set_serial", str(len(made) + 10), "-days", days, "-extfile", name + ".ext",
                 "-out", name + ".pem", cwd=d)
        made[name] = (str(d / (name + ".pem")), str(d / (name + ".key")))
    return str(d / "ca.pem"), made
