"""The wheel as a Python developer installs it: built by python/build-wheel.sh with the
native library inside, installed into a fresh venv, imported and used with no environment
variable pointing at the library."""

import json
import os
import subprocess
import sys
import zipfile

import pytest

from conftest import UIN

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_WHEEL = os.path.join(HERE, "..", "build-wheel.sh")
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, with python3-wheel and python3-venv
LIBRARY_VARIABLES = ("XPUPLOAD_LIBRARY", "XPUPLOAD_BUILD_DIR", "LD_LIBRARY_PATH", "PYTHONPATH")

CHILD = r"""
import json, sys
import xpupload
from xpupload import _loader
path, host, report_host, ca, uin, key = sys.argv[1:]
client = xpupload.Client(app_version="wheel-test")
client.settings.upload_host = host
client.settings.report_host = report_host
client.settings.ca_file = ca
seen = []
client.upload_file(path, int(uin), key, on_progress=seen.append, timeout=120)
client.fini()
print(json.dumps({"library": _loader.loaded_from, "package": xpupload.__file__,
                  "last": list(seen[-1]) if seen else None}))
"""


def _library():
    lib = os.environ.get("XPUPLOAD_LIBRARY")
    if not lib:
        pytest.skip("XPUPLOAD_LIBRARY names no library to put into the wheel")
    return lib  # the build's dev link, libxpupload.so -> libxpupload.so.1 -> ...so.1.0.0


def _clean_env():
    return {k: v for k, v in os.environ.items() if k not in LIBRARY_VARIABLES}


def build_wheel(tag, out, *files):
    return subprocess.run(["bash", BUILD_WHEEL, tag, str(out), *map(str, files)],
                          capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def linux_wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    # The versioned file, as a package script hands it over: stored under the plain name.
    built = build_wheel("linux_x86_64", out, os.path.realpath(_library()))
    assert built.returncode == 0, built.stderr
    return built.stdout.strip()


def test_the_wheel_carries_the_library_and_the_type_marker(linux_wheel):
    assert os.path.basename(linux_wheel) == "xpupload-1.0.0-py3-none-linux_x86_64.whl"
    with zipfile.ZipFile(linux_wheel) as z:
        names = set(z.namelist())
        wheel_meta = z.read("xpupload-1.0.0.dist-info/WHEEL").decode()
        carried = z.read("xpupload/libxpupload.so")
    assert {"xpupload/libxpupload.so", "xpupload/py.typed", "xpupload/client.py"} <= names
    assert "Tag: py3-none-linux_x86_64" in wheel_meta
    with open(os.path.realpath(_library()), "rb") as f:
        assert carried == f.read()  # the library itself, not the dev link's text


def test_the_wheel_in_a_fresh_venv_uploads_with_no_library_variable(linux_wheel, tmp_path,
                                                                     server, make_file):
    venv = tmp_path / "venv"
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", str(venv)], check=True, timeout=300)
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--quiet", "--no-index",
                          linux_wheel], capture_output=True, text=True, timeout=300,
                         env=_clean_env())
    assert pip.returncode == 0, pip.stderr
    path = make_file(3 * 524288 + 77)
    run = subprocess.run([str(venv / "bin" / "python"), "-c", CHILD, path, server.host,
                          server.report_host, server.ca, str(UIN),
                          server.key_for_file(UIN, path)],
                         capture_output=True, text=True, timeout=300, env=_clean_env(),
                         cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout.strip().splitlines()[-1])
    package_dir = os.path.dirname(seen["package"])
    assert package_dir.startswith(str(venv))
    assert seen["library"] == os.path.join(package_dir, "libxpupload.so")
    assert seen["last"][:2] == [3 * 524288 + 77, 3 * 524288 + 77]
    assert server.stored_copy_matches(path)


def test_a_windows_wheel_carries_the_dll_and_its_runtime_dlls(tmp_path):
    dlls = {"xpupload.dll": b"MZ library", "libcurl-4.dll": b"MZ curl",
            "libstdc++-6.dll": b"MZ runtime"}
    for name, body in dlls.items():
        (tmp_path / name).write_bytes(body)
    built = build_wheel("win_amd64", tmp_path / "out", *(tmp_path / n for n in dlls))
    assert built.returncode == 0, built.stderr
    wheel = built.stdout.strip()
    assert os.path.basename(wheel) == "xpupload-1.0.0-py3-none-win_amd64.whl"
    with zipfile.ZipFile(wheel) as z:
        assert {name: z.read("xpupload/" + name) for name in dlls} == dlls
        assert "Tag: py3-none-win_amd64" in z.read("xpupload-1.0.0.dist-info/WHEEL").decode()


@pytest.mark.parametrize("tag, files, complaint", [
    ("win_amd64", ["libcurl-4.dll"], "none of the files is the xpupload library"),
    ("win amd64", ["xpupload.dll"], "bad platform tag"),
    ("win_amd64", ["missing.dll"], "no file"),
])
def test_the_script_refuses_what_would_make_a_broken_wheel(tmp_path, tag, files, complaint):
    for name in files:
        if name != "missing.dll":
            (tmp_path / name).write_bytes(b"MZ")
    built = build_wheel(tag, tmp_path / "out", *(tmp_path / n for n in files))
    assert built.returncode != 0
    assert complaint in built.stderr
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out")


def test_import_without_a_library_works_and_the_first_call_names_the_cause(tmp_path):
    env = dict(_clean_env(), XPUPLOAD_LIBRARY=str(tmp_path / "libxpupload.so"),
               PYTHONPATH=os.path.join(HERE, ".."))
    code = ("import xpupload\n"
            "try:\n    xpupload.Client()\n"
            "except xpupload.LibraryNotFoundError as e:\n"
            "    assert isinstance(e, OSError)\n    print('first call:', e)\n"
            "else:\n    raise SystemExit('no error')\n"
            "assert xpupload.Client.instance() is None\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120, env=env)
    assert run.returncode == 0, run.stderr
    assert "first call: " in run.stdout
    assert str(tmp_path / "libxpupload.so") in run.stdout and "XPUPLOAD_LIBRARY" in run.stdout
