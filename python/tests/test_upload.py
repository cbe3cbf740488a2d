"""Uploads through the Python binding to the reference server, each checked against the
server's stored copy."""

import errno
import io
import threading
import time

import pytest

import xpupload
from xpupload import codes

from conftest import UIN, upload_error

BLOCK = 524288


def test_upload_reports_progress_and_the_server_stores_the_file(client, server, make_file,
                                                                settings_restored):
    path = make_file(3 * BLOCK + 1000)
    settings_restored.rate_limit = 2 * 1024 * 1024  # long enough for several reports
    seen = []
    caller = threading.get_ident()

    def on_progress(p):
        seen.append((threading.get_ident(), p))

    upload = client.upload(path, UIN, server.key_for_file(UIN, path), on_progress=on_progress)
    assert upload.result(60) is None
    assert server.stored_copy_matches(path)
    assert seen, "no progress report"
    assert all(thread != caller for thread, _ in seen), "progress on the caller's thread"
    reports = [p for _, p in seen]
    assert all(p.file_size == 3 * BLOCK + 1000 for p in reports)
    uploaded = [p.uploaded for p in reports]
    assert uploaded == sorted(uploaded) and 0 < uploaded[-1] <= 3 * BLOCK + 1000
    assert all(p.speed > 10 for p in reports)
    assert upload.progress == reports[-1]
    assert upload.final_callbacks == 1


@pytest.mark.parametrize("size", [1, BLOCK - 1, BLOCK, 2 * BLOCK + 1])
def test_sizes_around_a_block_arrive_whole(client, server, make_file, size):
    path = make_file(size)
    client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
    assert server.stored_copy_matches(path)


def test_a_refused_key_arrives_with_the_servers_code_and_nothing_is_stored(client, server,
                                                                           make_file):
    path = make_file(BLOCK + 5)
    error = upload_error(client.upload(path, UIN, "0" * 64))
    assert error.code == 40002  # the reference server's "wrong upload key"
    assert error.name is None  # a server's refusal, not one of the library's codes
    assert "refused by the server" in str(error) and "40002" in str(error)
    assert not server.stored_copy_matches(path)


def test_stop_ends_the_upload_with_exactly_one_stop(client, server, make_file,
                                                    settings_restored):
    path = make_file(8 * BLOCK)
    settings_restored.rate_limit = 256 * 1024
    started = threading.Event()
    upload = client.upload(path, UIN, server.key_for_file(UIN, path),
                           on_progress=lambda p: started.set())
    assert started.wait(30), "no progress before the stop"
    strays = client.stray_final_callbacks
    upload.stop()
    with pytest.raises(xpupload.UploadStopped):
        upload.result(30)
    upload.stop()  # a second stop of a finished task is ignored
    time.sleep(0.5)  # room for a wrong second final callback
    assert upload.final_callbacks == 1
    assert client.stray_final_callbacks == strays
    assert not server.stored_copy_matches(path)


class FailingFile(io.RawIOBase):
    """A Python file object whose reads fail from the second block on."""

    def __init__(self, path):
        self._f = open(path, "rb")

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return self._f.seek(offset, whence)

    def readinto(self, buffer):
        if self._f.tell() >= BLOCK:
            raise OSError(errno.EIO, "bad sector")
        return self._f.readinto(buffer)

    def close(self):
        self._f.close()
        super().close()


@pytest.fixture
def opener(client):
    """Swaps the client's file opener for the test."""
    saved = client._opener
    yield lambda f: setattr(client, "_opener", f)
    client._opener = saved


def test_a_failing_read_fails_the_upload_and_nothing_is_stored(client, server, make_file,
                                                               opener, settings_restored):
    path = make_file(3 * BLOCK)
    states = client.hash_file(path)
    opener(FailingFile)
    settings_restored.english = True
    error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path), states=states))
    assert (error.code, error.name) == (codes.ERR_READ_DATA, "XPUPLOAD_ERR_READ_DATA")
    assert error.message == "read data failed"
    assert not server.stored_copy_matches(path)


def test_a_file_that_will_not_open_fails_at_start(client, server, make_file, opener):
    path = make_file(BLOCK)
    states = client.hash_file(path)

    def refuse(p):
        raise PermissionError(errno.EACCES, "denied", p)

    opener(refuse)
    error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path), states=states))
    assert error.code == codes.ERR_READ_DATA
    assert error.message == "打开文件失败，请检查本地文件"  # the library's fixed text
    assert not server.stored_copy_matches(path)


def test_every_file_object_is_closed_and_handed_back(client, server, make_file):
    path = make_file(2 * BLOCK + 3)
    client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
    deadline = time.monotonic() + 10
    while len(client._files) and time.monotonic() < deadline:
        time.sleep(0.02)  # the task releases its file just after its final callback
    assert len(client._files) == 0


def test_an_unknown_path_raises_on_hashing(client, tmp_path):
    with pytest.raises(xpupload.HashError):
        client.hash_file(str(tmp_path / "missing.bin"))
    assert client.file_size(str(tmp_path / "missing.bin")) == 0
