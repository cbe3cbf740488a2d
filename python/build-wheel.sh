#!/usr/bin/env bash
# Builds the xpupload wheel that carries the native library, offline with Debian's
# setuptools and wheel, so `pip install xpupload-*.whl` needs no XPUPLOAD_LIBRARY.
# Usage: build-wheel.sh PLATFORM_TAG OUT_DIR NATIVE_FILE...
#   PLATFORM_TAG  the wheel's platform: linux_x86_64, win_amd64, ...
#   NATIVE_FILE   the library (libxpupload.so, or xpupload.dll with the DLLs it needs beside
#                 it); each goes into the package directory under its own name, except that
#                 a versioned libxpupload.so.N... is stored as libxpupload.so.
# Prints the wheel's path. Interpreter: XPUPLOAD_PYTHON, default Debian's /usr/bin/python3
# (the one python3-wheel serves; another python3 earlier on PATH may lack it).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: build-wheel.sh PLATFORM_TAG OUT_DIR NATIVE_FILE..." >&2; exit 2; }
tag=$1 out=$2
shift 2
case $tag in
  *[!a-z0-9_]*|"") echo "build-wheel: bad platform tag '$tag'" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
python=${XPUPLOAD_PYTHON:-/usr/bin/python3}
"$python" -c "import setuptools, wheel" 2>/dev/null ||
  { echo "build-wheel: $python lacks setuptools or wheel (python3-setuptools, python3-wheel)" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/xpwheel.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$here/pyproject.toml" "$here/README.md" "$stage/"
mkdir "$stage/xpupload"
cp "$here"/xpupload/*.py "$here/xpupload/py.typed" "$stage/xpupload/"
found_library=
for f in "$@"; do
  [ -f "$f" ] || { echo "build-wheel: no file $f" >&2; exit 1; }
  name=$(basename "$f")
  case $name in
    libxpupload.so.*) name=libxpupload.so ;;
  esac
  case $name in
    libxpupload.so|xpupload.dll|libxpupload.dll|libxpupload.dylib) found_library=1 ;;
  esac
  cp -L "$f" "$stage/xpupload/$name"
done
[ -n "$found_library" ] || { echo "build-wheel: none of the files is the xpupload library" >&2; exit 1; }
# A platform tag on a ctypes package: no Python ABI is involved (py3-none-TAG).
printf '[bdist_wheel]\nplat_name = %s\n' "$tag" >"$stage/setup.cfg"

mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$stage" && "$python" -m pip wheel --quiet --no-index --no-build-isolation --no-deps \
   --wheel-dir "$stage/dist" . >"$stage/pip.log" 2>&1) ||
  { cat "$stage/pip.log" >&2; echo "build-wheel: pip wheel failed" >&2; exit 1; }
wheel=$(ls "$stage"/dist/xpupload-*-py3-none-"$tag".whl 2>/dev/null) ||
  { ls "$stage/dist" >&2; echo "build-wheel: no wheel tagged $tag was made" >&2; exit 1; }
cp "$wheel" "$out/"
echo "$out/$(basename "$wheel")"
