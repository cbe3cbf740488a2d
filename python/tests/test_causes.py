"""Failures as a Python host sees them: exceptions that name the cause. A local file the
library could not read is the OSError subclass of its errno; a refusal carries the server's
text; a refused certificate says which check failed; nothing local is "server is busy"."""

import errno
import os
import subprocess

import pytest

import xp_refserver
import xpupload
from xpupload import codes

from conftest import UIN, upload_error
from test_codes import header_codes

BLOCK = 524288
BUSY = ("server is busy", "服务繁忙")


# ---- the sentences -----------------------------------------------------------------------

# Codes a host can receive beside the header's: a server's refusal, a transport code and an
# HTTP status without names of their own, success.
EXTRA_CODES = [0, 40002, 100042, 200404, 12345]


@pytest.mark.parametrize("english", [True, False])
def test_every_code_has_a_sentence_and_none_is_server_is_busy(english):
    for code in sorted(set(header_codes().values()) | set(EXTRA_CODES)):
        text = codes.describe(code, english)
        assert text, code
        assert not any(b in text for b in BUSY), (code, text)


def test_the_two_languages_differ():
    assert codes.describe(100060, True) != codes.describe(100060, False)


# ---- the server's refusal ----------------------------------------------------------------

def test_a_refused_key_carries_the_server_s_text(client, server, make_file):
    path = make_file(BLOCK + 5)
    error = upload_error(client.upload(path, UIN, "0" * 64))
    assert type(error) is xpupload.UploadError
    assert error.code == 40002 and error.message == ""  # the library's own text stays as it is
    assert error.server_message == "upload key refused"
    assert "upload key refused" in str(error)
    assert not any(b in str(error) for b in BUSY)
    assert not server.stored_copy_matches(path)


# ---- certificates ----------------------------------------------------------------------

def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


@pytest.fixture(scope="module")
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


@pytest.mark.parametrize("certificate, check, words", [
    ("expired", "expired", "expired"),
    ("other-name", "name_mismatch", "name"),
])
def test_a_refused_certificate_names_the_check_that_failed(client, server_bin, make_file,
                                                           settings_restored, certificates,
                                                           certificate, check, words):
    ca, made = certificates
    cert, key = made[certificate]
    with xp_refserver.RefServer(server_bin, ["--cert", cert, "--key", key]) as other:
        settings_restored.upload_host = other.host
        settings_restored.ca_file = ca
        path = make_file(1000)
        error = upload_error(client.upload(path, UIN, other.key_for_file(UIN, path)))
        assert isinstance(error, xpupload.TlsError)
        assert (error.code, error.tls_check) == (codes.ERR_TLS_UNTRUSTED, check)
        assert words in error.transport_error
        assert not any(b in str(error) for b in BUSY)
        assert not other.stored_copy_matches(path)


def test_the_good_certificate_of_the_same_ca_is_accepted(client, server_bin, make_file,
                                                         settings_restored, certificates):
    # The row above fails for its certificate's fault alone: the same CA and server take an
    # upload with a certificate that is neither expired nor for another name.
    ca, made = certificates
    cert, key = made["good"]
    with xp_refserver.RefServer(server_bin, ["--cert", cert, "--key", key]) as other:
        settings_restored.upload_host = other.host
        settings_restored.ca_file = ca
        path = make_file(1000)
        client.upload_file(path, UIN, other.key_for_file(UIN, path), timeout=60)
        assert other.stored_copy_matches(path)


def test_an_untrusted_certificate_is_named_untrusted(client, server, server_bin, make_file,
                                                     settings_restored):
    with xp_refserver.RefServer(server_bin) as other:
        settings_restored.ca_file = other.ca  # another server's CA did not sign ours
        path = make_file(1000)
        error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path)))
    assert isinstance(error, xpupload.TlsError) and error.tls_check == "untrusted"
    assert not any(b in str(error) for b in BUSY)


def test_a_missing_ca_file_is_named(client, server, make_file, settings_restored, tmp_path):
    settings_restored.ca_file = str(tmp_path / "no-such-ca.pem")
    path = make_file(1000)
    error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path)))
    assert error.code == codes.ERR_CA_FILE
    assert error.cause == codes.describe(codes.ERR_CA_FILE, True)
    assert not any(b in str(error) for b in BUSY)


# ---- local files ----------------------------------------------------------------------

@pytest.fixture
def opener(client):
    saved = client._opener
    yield lambda f: setattr(client, "_opener", f)
    client._opener = saved


def _refuse_with(err):
    def refuse(path):
        raise OSError(err, os.strerror(err), path)
    return refuse


@pytest.mark.parametrize("err, os_class", [
    (errno.ENOENT, FileNotFoundError),
    (errno.EACCES, PermissionError),
    (errno.EISDIR, IsADirectoryError),
    (errno.EIO, OSError),
])
def test_a_file_that_will_not_open_is_the_oserror_of_its_errno(client, server, make_file,
                                                               opener, err, os_class):
    path = make_file(BLOCK)
    states = client.hash_file(path)
    opener(_refuse_with(err))
    error = upload_error(client.upload(path, UIN, server.key_for_file(UIN, path), states=states))
    assert isinstance(error, os_class) and isinstance(error, xpupload.UploadError)
    assert (error.errno, error.filename, error.os_error) == (err, path, err)
    assert error.code == codes.ERR_READ_DATA
    assert error.message == "打开文件失败，请检查本地文件"  # the library's fixed text stays
    assert os.strerror(err) in str(error) or error.strerror == os.strerror(err)
    assert not server.stored_copy_matches(path)


def test_a_file_removed_after_hashing_is_file_not_found(client, server, make_file):
    path = make_file(BLOCK + 1)
    states = client.hash_file(path)
    key = server.key_for_file(UIN, path)
    os.remove(path)
    with pytest.raises(FileNotFoundError) as info:
        client.upload(path, UIN, key, states=states).result(60)
    assert info.value.errno == errno.ENOENT and info.value.filename == path


def test_hashing_a_missing_file_is_file_not_found(client, tmp_path):
    missing = str(tmp_path / "missing.bin")
    with pytest.raises(FileNotFoundError) as info:
        client.hash_file(missing)
    assert isinstance(info.value, xpupload.HashError)
    assert (info.value.errno, info.value.filename) == (errno.ENOENT, missing)
    with pytest.raises(FileNotFoundError):
        client.start_hash(missing).result(30)


# ---- the progress figures, at the host's callback ------------------------------------------

def test_each_progress_figure_arrives_in_its_own_place(client, server, make_file,
                                                       settings_restored):
    # The reference server sends flow state 0, so the library caps speed at 204800 (+3 %
    # jitter, or unchanged up to 307200), ex_speed is 0, gain_speed is the measured link
    # speed above it or a tenth of the speed: distinct figures, so a swap shows.
    settings_restored.rate_limit = 1 << 20
    size = 6 * BLOCK + 3
    path = make_file(size)
    events = []
    client.upload_file(path, UIN, server.key_for_file(UIN, path), on_progress=events.append,
                       timeout=120)
    library_events = events[:-1]  # the last is the binding's full-size event
    assert library_events
    for p in library_events:
        assert p.file_size == size
        assert 0 < p.uploaded < size
        assert 10 < p.speed <= 307200
        assert p.ex_speed == 0 and p.flow_state == 0
        assert p.gain_speed > 0 and p.gain_speed != p.speed
