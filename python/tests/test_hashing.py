"""Block state lists from the Python binding against the xpupload tool's (the C++ class's)."""

import subprocess
import threading

import pytest

import xpupload

from test_upload import FailingFile, opener  # noqa: F401 (fixture)

BLOCK = 524288


def tool_states(cli_bin, path):
    out = subprocess.run([cli_bin, "sha", path], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return out.split()


def hexes(states):
    return [s.hex() for s in states]


@pytest.mark.parametrize("size", [0, 1, BLOCK, 3 * BLOCK + 5])
def test_background_and_blocking_hashing_equal_the_tools(client, cli_bin, make_file, size):
    path = make_file(size)
    expected = tool_states(cli_bin, path)
    progress = []
    caller = threading.get_ident()
    job = client.start_hash(path, on_progress=lambda total, offset: progress.append(
        (threading.get_ident(), total, offset)))
    assert hexes(job.result(60)) == expected
    assert job.file_size == size
    assert [offset for _, _, offset in progress] == list(range(0, size, BLOCK))
    assert all(thread != caller and total == size for thread, total, _ in progress)
    assert hexes(client.hash_file(path)) == expected
    assert all(len(s) == 20 for s in job.result())


def test_a_second_request_for_a_queued_file_is_the_same_job(client, make_file):
    path = make_file(4 * BLOCK)
    first = client.start_hash(path)
    assert client.start_hash(path) is first
    assert len(first.result(60)) == 4


def test_a_failing_read_ends_background_hashing_with_the_files_code(client, make_file, opener):
    path = make_file(3 * BLOCK)
    opener(FailingFile)
    job = client.start_hash(path)
    with pytest.raises(xpupload.HashError) as info:
        job.result(60)
    assert info.value.code == 5  # EIO, the Python file object's errno
    assert "Input/output error" in str(info.value)
    with pytest.raises(xpupload.HashError):
        client.hash_file(path)  # the blocking form fails too


def test_cancel_withdraws_the_job(client, make_file, opener):
    path = make_file(64 * BLOCK)
    release = threading.Event()

    class SlowFile(FailingFile):
        def readinto(self, buffer):
            release.wait(10)  # holds the hashing thread on the first block
            return self._f.readinto(buffer)

    opener(SlowFile)
    finished = []
    job = client.start_hash(path, on_progress=lambda total, offset: finished.append(offset))
    job.cancel()
    release.set()
    with pytest.raises(xpupload.HashError) as info:
        job.result(1)
    assert info.value.code is None
    # The next job for the same file runs after the withdrawn one, which stopped early.
    opener(xpupload._files.default_opener)
    assert len(client.start_hash(path).result(60)) == 64
    assert len(finished) <= 1
