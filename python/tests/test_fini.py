"""fini with uploads in flight, and the defaults a fresh host gets: each in a process of its
own, since the library is one per process."""

import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import json, os, sys, threading, time
sys.path.insert(0, os.environ["XP_SUPPORT"])
import xp_refserver, xpupload

server = xp_refserver.RefServer(os.environ["XP_SERVER_BIN"])
import atexit
atexit.register(server.remove)  # also when the interpreter leaves with uploads in flight
client = xpupload.Client(config_dir="")
client.settings.upload_host = server.host
client.settings.report_host = server.report_host
client.settings.ca_file = server.ca
out = {"test_env_default": client.settings.test_upload_env}
work = os.environ["XP_WORK"]

# The shipped language is Chinese: a connection failure's message without setEngLang.
path = xp_refserver.make_file(work, 1000)
import socket
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    closed = s.getsockname()[1]
client.settings.upload_host = "127.0.0.1:%d" % closed
try:
    client.upload_file(path, 7, server.key_for_file(7, path), timeout=60)
except xpupload.UploadError as e:
    out["default_message"] = e.message
client.settings.upload_host = server.host

# The shipped rate limit is none: 8 MiB arrives in well under the 16 s a 512 KiB/s cap takes.
path = xp_refserver.make_file(work, 16 * 524288)
started = time.monotonic()
client.upload_file(path, 7, server.key_for_file(7, path), timeout=60)
out["unlimited_seconds"] = time.monotonic() - started

client.settings.rate_limit = 256 * 1024
uploads, moving = [], threading.Event()
for i in range(3):
    path = xp_refserver.make_file(work, 6 * 524288)
    uploads.append(client.upload(path, 7, server.key_for_file(7, path),
                                 on_progress=lambda p: moving.set()))
out["moving"] = moving.wait(30)
client.fini()
if os.environ.get("XP_EXIT_AT_ONCE"):
    # The interpreter exits while the final callbacks are still on their way.
    print(json.dumps(out))
    sys.exit(0)
outcomes = []
for u in uploads:
    try:
        u.result(30)
        outcomes.append("done")
    except xpupload.UploadStopped:
        outcomes.append("stopped")
    except Exception as e:
        outcomes.append(repr(e))
time.sleep(0.5)
out["outcomes"] = outcomes
out["finals"] = [u.final_callbacks for u in uploads]
out["strays"] = client.stray_final_callbacks
print(json.dumps(out))
"""


def run_child(server_bin, tmp_path, **env):
    child_env = dict(os.environ, XP_SUPPORT=os.path.join(HERE, "..", "..", "tests", "support"),
                     XP_SERVER_BIN=server_bin, XP_WORK=str(tmp_path), **env)
    done = subprocess.run([sys.executable, "-c", CHILD], env=child_env, capture_output=True,
                          text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def child(server_bin, tmp_path_factory):
    return run_child(server_bin, tmp_path_factory.mktemp("fini"))


def test_fini_stops_every_upload_with_exactly_one_final_callback(child):
    out = child
    assert out["moving"]
    assert out["outcomes"] == ["stopped"] * 3
    assert out["finals"] == [1, 1, 1] and out["strays"] == 0


def test_shipped_defaults(child):
    out = child
    assert out["test_env_default"] is False
    assert out["default_message"] == "无法连接到服务器"
    assert out["unlimited_seconds"] < 8


@pytest.mark.parametrize("round_", range(3))
def test_the_interpreter_exits_cleanly_under_running_uploads(server_bin, tmp_path, round_):
    assert run_child(server_bin, tmp_path, XP_EXIT_AT_ONCE="1")["moving"]
