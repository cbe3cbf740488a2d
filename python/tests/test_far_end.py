"""Every value a Python host hands the library, read back where it arrives: the statistics
record at the reference server's report endpoint (its reports.jsonl) and the proxy the
upload went through. Each row's values differ from each other and from the other rows', so
no two can trade places unseen."""

import json
import os
import shutil
import socket
import subprocess
import time

import pytest

import xpupload
from conftest import UIN

REPORT_WAIT_S = 30


def records(server):
    path = os.path.join(server.data_dir, "reports.jsonl")
    if not os.path.exists(path):
        return []
    found = []
    # The library's own records carry the file's raw digest in "t_file_sha": not UTF-8.
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            body = json.loads(line)
            if isinstance(body, dict):
                found.extend(body.get("data", []))
    return found


def wait_for_record(server, **match):
    deadline = time.monotonic() + REPORT_WAIT_S
    while time.monotonic() < deadline:
        for record in records(server):
            if all(record.get(k) == v for k, v in match.items()):
                return record
        time.sleep(0.05)
    raise AssertionError("no statistics record with %s" % match)


@pytest.mark.parametrize("uin, ftn_type, delays, net_type", [
    (424243, True, (1101, 2202, 3303), 2),
    (515151, False, (7, 0, 4294967295), 3),
])
def test_task_values_reach_the_upload_s_statistics_record(client, server, make_file,
                                                          settings_restored, uin, ftn_type,
                                                          delays, net_type):
    saved_net_type = client.settings.net_type
    client.settings.net_type = net_type
    try:
        path = make_file(2 * 524288 + 17)
        ctl, compressed, ack = delays
        client.upload_file(path, uin, server.key_for_file(uin, path), ftn_type=ftn_type,
                           ctl_packet_delay=ctl, compressed_delay=compressed,
                           ack_packet_delay=ack, timeout=60)
    finally:
        client.settings.net_type = saved_net_type
    assert server.stored_copy_matches(path)
    record = wait_for_record(server, t_file_name=path, t_err_code=0)
    assert record["t_uin"] == uin
    assert record["t_flag"] == (1 if ftn_type else 0)
    assert (record["t_ctl_packet_delay"], record["t_compressed_delay"],
            record["t_ack_packet_delay"]) == delays
    assert record["t_network"] == net_type
    # The Client's identity (conftest): app_version "1.0.0", platform "pytest".
    assert (record["t_app_ver"], record["t_platform_name"]) == ("sdk_1.0.0", "pytest")


@pytest.mark.parametrize("values, conn_num", [
    (dict(action=7, uin=909090, file_sha="ab" * 20, server_ip="10.9.8.7", flag=True,
          ctl_packet_delay=11, compressed_delay=22, ack_packet_delay=33, multi_connection=False,
          error_code=-4242, url="https://u.example/x", file_id="fid-77",
          file_name="name-88.bin"), 1),
    (dict(action=9, uin=313131, file_sha="cd" * 20, server_ip="10.1.1.2", flag=False,
          ctl_packet_delay=4294967295, compressed_delay=5, ack_packet_delay=6,
          multi_connection=True, error_code=100028, url="https://v.example/y",
          file_id="fid-55", file_name="name-66.bin"), 3),
])
def test_each_report_field_arrives_in_its_own_member(client, server, values, conn_num):
    client.report_upload_data(**values)
    record = wait_for_record(server, t_file_id=values["file_id"])
    assert {
        "action": record["t_action"], "uin": record["t_uin"],
        "file_sha": record["t_file_sha"], "server_ip": record["t_server_ip"],
        "flag": bool(record["t_flag"]), "ctl_packet_delay": record["t_ctl_packet_delay"],
        "compressed_delay": record["t_compressed_delay"],
        "ack_packet_delay": record["t_ack_packet_delay"],
        "multi_connection": record["t_conn_num"] == 3, "error_code": record["t_err_code"],
        "url": record["t_url"], "file_id": record["t_file_id"],
        "file_name": record["t_file_name"]} == values
    assert record["t_conn_num"] == conn_num
    assert record["t_flag"] in (0, 1)


@pytest.mark.parametrize("field", ["ctl_packet_delay", "compressed_delay", "ack_packet_delay"])
@pytest.mark.parametrize("value", [-1, 4294967296])
def test_a_delay_outside_32_bits_is_refused_before_the_library(client, field, value):
    with pytest.raises(ValueError, match=field):
        client.report_upload_data(1, UIN, **{field: value})


# ---- the proxy's four parts -------------------------------------------------------------

PROXY_USER, PROXY_PASSWORD = "alice-7", "s3cret-9"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def tinyproxy(tmp_path):
    """tinyproxy on 127.0.0.1 asking for Basic credentials; yields (port, log path)."""
    binary = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
    assert os.path.exists(binary), "tinyproxy missing (scripts/deps.sh installs it)"
    for _ in range(5):  # a port picked free may be taken before tinyproxy binds it
        port = _free_port()
        log = tmp_path / "tinyproxy.log"
        conf = tmp_path / "tinyproxy.conf"
        conf.write_text("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                        "LogFile \"%s\"\nLogLevel Info\nMaxClients 20\nBasicAuth %s %s\n%s"
                        % (port, log, PROXY_USER, PROXY_PASSWORD,
                           "User root\nGroup root\n" if os.geteuid() == 0 else ""))
        proc = subprocess.Popen([binary, "-d", "-c", str(conf)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        if proc.poll() is None:
            try:
                yield port, log
            finally:
                proc.terminate()
                proc.wait(10)
            return
    pytest.fail("tinyproxy did not start")


def test_the_proxy_s_host_port_user_and_password_each_reach_the_proxy(client, server,
                                                                      make_file, tinyproxy,
                                                                      settings_restored):
    port, log = tinyproxy
    server_port = server.host.rsplit(":", 1)[1]
    # Wrong parts first: each must be refused by the proxy, so that none goes unused.
    for wrong in [("127.0.0.1", port, PROXY_PASSWORD, PROXY_USER),  # user and password swapped
                  ("127.0.0.1", port, PROXY_USER, PROXY_PASSWORD + "x")]:
        settings_restored.proxy = wrong
        path = make_file(1000)
        with pytest.raises(xpupload.UploadError):
            client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
        assert not server.stored_copy_matches(path)
    before = log.read_text()
    assert "CONNECT 127.0.0.1:%s" % server_port in before  # they did reach the proxy
    assert "Established connection" not in before
    settings_restored.proxy = ("127.0.0.1", port, PROXY_USER, PROXY_PASSWORD)
    path = make_file(524288 + 9)
    client.upload_file(path, UIN, server.key_for_file(UIN, path), timeout=60)
    assert server.stored_copy_matches(path)
    assert "Established connection" in log.read_text()[len(before):]
