"""The desktop example (examples/desktop/upload_window.py) under Xvfb against the reference
server: the picked files arrive whole, every callback reaches the widgets on the window's
thread, the cancel button stops an upload, and the window can be photographed."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import UIN

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW = os.path.join(HERE, "..", "..", "examples", "desktop", "upload_window.py")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
BLOCK = 524288


def run_window(server, tmp_path, picks, *extra):
    assert shutil.which("xvfb-run"), "xvfb-run missing (Debian's xvfb, scripts/deps.sh)"
    cmd = ["xvfb-run", "--auto-servernum", "--server-args=-screen 0 900x240x24",
           sys.executable, WINDOW, "--host", server.host, "--report-host", server.report_host,
           "--ca", server.ca, "--uin", str(UIN), "--close-when-done", *extra]
    for path in picks:
        cmd += ["--pick", path, "--key", server.key_for_file(UIN, path)]
    env = dict(os.environ, PYTHONPATH=os.path.join(HERE, ".."))
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env,
                         cwd=str(tmp_path))
    summary = json.loads(run.stdout.strip().splitlines()[-1]) if run.stdout.strip() else None
    return run, summary


def test_the_window_uploads_the_picked_files_and_shows_each_bar_full(server, make_file,
                                                                     tmp_path):
    sizes = [2 * BLOCK + 11, 6 * BLOCK + 5]
    picks = [make_file(size) for size in sizes]
    shot = tmp_path / "window.png"
    run, summary = run_window(server, tmp_path, picks, "--rate-limit", str(4 << 20),
                              "--screenshot", str(shot))
    assert run.returncode == 0, run.stderr
    assert all(server.stored_copy_matches(p) for p in picks)
    assert summary["off_thread"] == 0
    assert summary["handled_on_window_thread"] >= 2 * len(picks)
    rows = {f["path"]: f for f in summary["files"]}
    for path, size in zip(picks, sizes):
        assert rows[path]["outcome"] == "uploaded"
        assert rows[path]["last"][:2] == [size, size]
        assert rows[path]["bar"] == 1000.0
    with open(shot, "rb") as f:
        assert f.read(8) == PNG_SIGNATURE
    keep = os.environ.get("XPUPLOAD_SCREENSHOT_DIR")  # the test command keeps it in the build
    if keep:
        shutil.copy(shot, os.path.join(keep, "desktop-upload.png"))


def test_the_cancel_button_stops_the_upload_and_nothing_is_stored(server, make_file,
                                                                  tmp_path):
    path = make_file(16 * BLOCK)
    run, summary = run_window(server, tmp_path, [path], "--rate-limit", str(256 * 1024),
                              "--press-cancel")
    assert run.returncode == 0, run.stderr
    assert summary["files"][0]["outcome"] == "stopped"
    assert summary["off_thread"] == 0
    assert not server.stored_copy_matches(path)
