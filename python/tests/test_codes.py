"""The package's code constants are the public header's, and the library names them."""

import os
import re

import pytest

import xpupload
from xpupload import codes

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "xpuploadErrors.h")


def header_codes():
    with open(HEADER) as f:
        text = f.read()
    found = re.findall(r"^#define XPUPLOAD_(\w+) \(?(-?\d+)\)?", text, re.M)
    return {name: int(value) for name, value in found}


def test_every_code_of_the_header_is_in_the_package_with_its_value():
    expected = header_codes()
    assert len(expected) > 30
    assert {name: getattr(codes, name, None) for name in expected} == expected


@pytest.mark.parametrize("name", sorted(n for n in header_codes()
                                        if n.startswith(("ERR_", "E_", "TOOL_"))))
def test_the_library_names_each_code_as_the_header_does(name):
    value = getattr(codes, name)
    origin = {"E": "call", "TOOL": "tool"}.get(name.split("_")[0], "upload")
    if name == "ERR_HASH_BUFFER":
        origin = "hashing"
    assert codes.name(value, origin) == "XPUPLOAD_" + name


def test_codes_the_library_does_not_produce_have_no_name():
    assert codes.name(40002, "upload") is None  # a server's refusal
    assert codes.name(5, "hashing") is None  # the host's own read result
    assert codes.name(100042) == "XPUPLOAD_ERR_TRANSPORT"
    assert codes.is_transport(100042) and not codes.is_transport(40002)


def test_versions():
    assert xpupload.api_version() == (1, 1)
    assert xpupload.library_version() == xpupload.__version__
