"""Every value a Python host hands the library, read back where it arrives: the statistics
record at the reference server's report endpoint (its reports.jsonl) and the proxy the
upload went through. Each row's values differ from each other and from the other rows', so
no two can trade places unseen."""

import json
import os
import shutil
import socket
import subprocess
import sys
import time

import pytest

import xpupload
from conftest import UIN
from recording_relay import RecordingRelay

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


# ---- the opening packet's members, as the server received them -------------------------------

@pytest.mark.parametrize("ex, server_ip, token, ftn_type, flag", [
    # "ftntoken" is the address's bytes a + 256 b + 65536 c + 16777216 d.
    ("ex-value-17", "10.1.2.3", "50462986", True, "0"),
    ("ex-other-42", "192.168.7.9", "151496896", False, "1"),
])
def test_ex_server_ip_and_ftn_type_reach_the_opening_packet(client, server, make_file,
                                                            certificates, settings_restored,
                                                            ex, server_ip, token, ftn_type,
                                                            flag):
    ca, made = certificates
    cert, key = made["good"]
    with RecordingRelay(server.host, server.ca, cert, key) as relay:
        settings_restored.upload_host = relay.host
        settings_restored.ca_file = ca
        path = make_file(2 * 524288 + 5)
        client.upload_file(path, UIN, server.key_for_file(UIN, path), ex=ex,
                           server_ip=server_ip, ftn_type=ftn_type, timeout=60)
        sent = relay.sent()
    assert server.stored_copy_matches(path)
    opening = sent[sent.index(b"cmd=247160"):]
    assert b"uin=%d&" % UIN in opening[:300]
    assert b"&flag=%s " % flag.encode() in opening[:300]
    assert b'"ex": "%s"' % ex.encode() in opening
    assert b'"ftntoken": "%s"' % token.encode() in opening


# ---- the host's identity, from a Client of its own -------------------------------------------

IDENTITY_CHILD = r"""
import os, sys
import xpupload
client = xpupload.Client(config_dir=os.environ["XP_CONFIG"], terminal="term-31",
                         platform="plat-47", app_version="9.8.7", qua="qua-53", app_id=6061,
                         isp=71)
client.settings.upload_host = os.environ["XP_HOST"]
client.settings.report_host = os.environ["XP_REPORT_HOST"]
client.settings.ca_file = os.environ["XP_CA"]
path, key = sys.argv[1:]
client.upload_file(path, 1, key, timeout=60)
client.fini()
"""


def test_the_client_s_identity_reaches_the_packets_and_the_statistics(server, make_file,
                                                                      certificates, tmp_path):
    ca, made = certificates
    cert, key = made["good"]
    path = make_file(524288 + 31)
    env = dict(os.environ, XP_CONFIG=str(tmp_path), XP_REPORT_HOST=server.report_host,
               XP_CA=ca, PYTHONPATH=os.path.join(os.path.dirname(__file__), ".."))
    with RecordingRelay(server.host, server.ca, cert, key) as relay:
        env["XP_HOST"] = relay.host
        run = subprocess.run([sys.executable, "-c", IDENTITY_CHILD, path,
                              server.key_for_file(1, path)], env=env, capture_output=True,
                             text=True, timeout=120)
        sent = relay.sent()
    assert run.returncode == 0, run.stderr
    assert server.stored_copy_matches(path)
    opening = sent[sent.index(b"cmd=247160"):][:300]
    assert b"appid=6061&" in opening and b"qua=qua-53&" in opening
    record = wait_for_record(server, t_file_name=path, t_err_code=0)
    assert (record["t_terminal"], record["t_platform_name"], record["t_app_ver"],
            record["t_isp"], record["t_uin"]) == ("term-31", "plat-47", "sdk_9.8.7", 71, 1)
