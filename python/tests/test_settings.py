"""Settings and the rate limit as a Python host sets them, seen in what the uploads do."""

import os
import socket
import time

import pytest

import xp_refserver
import xpupload
from xpupload import codes

from conftest import UIN, upload_error

BLOCK = 524288


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_the_rate_limit_holds_an_upload_back(client, server, make_file, settings_restored):
    path = make_file(3 * BLOCK)
    settings_restored.rate_limit = BLOCK  # 512 KiB/s: at most one second's worth as a burst
    started = time.monotonic()
    client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
    assert time.monotonic() - started >= 1.5  # (3 blocks - 1 block of burst) / 1 block/s
    assert server.stored_copy_matches(path)
    with pytest.raises(ValueError):
        settings_restored.rate_limit = -1
    assert settings_restored.rate_limit == BLOCK


@pytest.mark.parametrize("english, text", [(True, "Failed to connect to host or proxy"),
                                           (False, "无法连接到服务器")])
def test_upload_host_and_language_reach_the_failure(client, server, make_file,
                                                    settings_restored, english, text):
    path = make_file(1000)
    settings_restored.upload_host = "127.0.0.1:%d" % closed_port()
    settings_restored.english = english
    error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path)))
    assert (error.code, error.name) == (codes.ERR_CONNECT, "XPUPLOAD_ERR_CONNECT")
    assert error.message == text


def test_a_ca_that_did_not_sign_the_server_fails_closed(client, server, server_bin, make_file,
                                                        settings_restored):
    path = make_file(2000)
    with xp_refserver.RefServer(server_bin) as other:
        settings_restored.ca_file = other.ca
        error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path)))
    assert (error.code, error.name) == (codes.ERR_TLS_UNTRUSTED, "XPUPLOAD_ERR_TLS_UNTRUSTED")
    assert not server.stored_copy_matches(path)


def test_a_proxy_that_is_not_there_fails_the_upload(client, server, make_file,
                                                    settings_restored):
    path = make_file(3000)
    settings_restored.proxy = ("127.0.0.1", closed_port())
    error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path)))
    assert error.code == codes.ERR_CONNECT
    settings_restored.proxy = None  # off again: the next upload goes straight through
    client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
    assert server.stored_copy_matches(path)


def test_the_test_upload_path_switch(client, server, make_file, settings_restored):
    settings_restored.test_upload_env = True
    assert client.settings.test_upload_env is True
    path = make_file(BLOCK + 1)
    client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
    assert server.stored_copy_matches(path)  # the server takes both paths
    settings_restored.test_upload_env = False
    assert client.settings.test_upload_env is False


def test_ip_config_is_written_to_the_config_dir(client):
    client.settings.write_ip_config("first")
    client.settings.write_ip_config("10.0.0.1;10.0.0.2")
    config = os.path.join(client.config_dir, "uploadSDK.conf")
    with open(config, "rb") as f:
        assert f.read() == b"10.0.0.1;10.0.0.2"


def test_a_second_client_is_refused():
    with pytest.raises(RuntimeError):
        xpupload.Client()  # the session's client exists: one per process
