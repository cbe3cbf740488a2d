"""The library's log lines as a Python host receives them: the library is told which levels
the "xpupload" logger wants (so it makes no other lines), libcurl's multi-line traces come
at DEBUG, and a changed level takes effect through sync_log_level(). In a process of its
own, since the library is one per process."""

import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import json, logging, os, sys
sys.path.insert(0, os.environ["XP_SUPPORT"])
import xp_refserver, xpupload

def _writable(text):
    try:
        text.encode("utf-8")  # what a FileHandler or a terminal does with the line
        return True
    except UnicodeError:
        return False

records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.levelno, record.getMessage()))
log = logging.getLogger("xpupload")
log.addHandler(Keep())
log.propagate = False

server = xp_refserver.RefServer(os.environ["XP_SERVER_BIN"])
try:
    # Nothing wanted when the client is made: the library gets no log callback at all.
    log.setLevel(logging.CRITICAL)
    client = xpupload.Client(config_dir="")
    client.settings.upload_host = server.host
    client.settings.report_host = server.report_host
    client.settings.ca_file = server.ca
    work = os.environ["XP_WORK"]
    out = {"levels": [xpupload._native.log_threshold()]}

    def phase():
        del records[:]
        good = xp_refserver.make_file(work, 600000)
        client.upload_file(good, 1, server.key_for_file(1, good), timeout=60)
        bad = xp_refserver.make_file(work, 1000)
        try:
            client.upload_file(bad, 1, "0" * 64, timeout=60)
        except xpupload.UploadError:
            pass
        return [[level, "\n" in text, text[:300], _writable(text)] for level, text in records]

    out["none"] = phase()
    log.setLevel(logging.WARNING)  # logging's own default
    out["levels"].append(client.sync_log_level())
    out["warning"] = phase()
    log.setLevel(logging.DEBUG)
    out["levels"].append(client.sync_log_level())
    out["debug"] = phase()
    log.setLevel(logging.CRITICAL)
    out["levels"].append(client.sync_log_level())
    out["none_again"] = phase()
    client.fini()
finally:
    server.remove()
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def child(server_bin, tmp_path_factory):
    env = dict(os.environ, XP_SUPPORT=os.path.join(HERE, "..", "..", "tests", "support"),
               XP_SERVER_BIN=server_bin, XP_WORK=str(tmp_path_factory.mktemp("logging")))
    done = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


ERROR, INFO, DEBUG = 40, 20, 10


def test_the_library_level_follows_the_logger(child):
    # CRITICAL wants nothing, WARNING (logging's default) errors only, DEBUG everything.
    assert child["levels"] == [0, 1, 3, 0]


def test_at_warning_only_the_errors_arrive(child):
    levels = {level for level, *_ in child["warning"]}
    assert levels == {ERROR}, child["warning"][:5]


def test_at_debug_every_level_arrives_and_multi_line_traces_are_debug(child):
    rows = child["debug"]
    assert {level for level, *_ in rows} == {ERROR, INFO, DEBUG}
    multi_line = [r for r in rows if r[1]]
    assert multi_line, "no multi-line trace at all"
    assert all(level == DEBUG for level, *_ in multi_line)
    assert any("debuginfo = " in text for _, _, text, _ in multi_line)


@pytest.mark.parametrize("phase", ["none", "none_again"])
def test_with_no_level_wanted_no_line_arrives(child, phase):
    assert child[phase] == []


def test_every_line_can_be_written_as_utf8(child):
    # The statistics record's line carries the raw digest; a handler must still write it.
    assert child["debug"] and all(row[3] for row in child["debug"])
