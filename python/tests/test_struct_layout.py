"""The ctypes copies of the C structs lie in memory exactly as the compiled header lays them
out: same size, same members in the same order, each at the header's offset."""

import ctypes
import os
import shutil
import subprocess

import pytest

from xpupload import _native

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")

# Each ctypes copy and the C struct it stands for.
COPIES = [
    ("xpupload_task_details", _native.TaskDetailsStruct),
    ("xpupload_callbacks", _native.Callbacks),
    ("xpupload_task_params", _native.TaskParams),
    ("xpupload_report_params", _native.ReportParams),
]


@pytest.fixture(scope="module")
def header_layout(tmp_path_factory):
    """{struct: (size, [(member, offset), ...])} as the C compiler lays out include/xpupload.h."""
    compiler = os.environ.get("CC") or shutil.which("cc")
    assert compiler, "a C compiler (cc) is needed to lay out the header"
    program = str(tmp_path_factory.mktemp("layout") / "struct_layout")
    subprocess.run([compiler, "-std=c99", "-Wall", "-Werror", "-I", os.path.join(ROOT, "include"),
                    os.path.join(ROOT, "tests", "support", "struct_layout.c"), "-o", program],
                   check=True, timeout=120)
    out = subprocess.run([program], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    layout = {}
    for line in out.splitlines():
        struct, name, value = line.split()
        size, members = layout.setdefault(struct, (None, []))
        if name == "size":
            layout[struct] = (int(value), members)
        else:
            members.append((name, int(value)))
    return layout


def test_every_struct_of_the_header_has_a_copy(header_layout):
    assert sorted(header_layout) == sorted(name for name, _ in COPIES)


@pytest.mark.parametrize("struct,copy", COPIES, ids=[name for name, _ in COPIES])
def test_the_copy_has_the_headers_size_members_and_offsets(header_layout, struct, copy):
    size, members = header_layout[struct]
    assert ctypes.sizeof(copy) == size
    assert [(name, getattr(copy, name).offset) for name, _ in copy._fields_] == members
