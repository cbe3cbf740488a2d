#!/usr/bin/env bash
# The bindings stage, on an existing build (no second build): installs the Python package
# into a venv offline with Debian's setuptools, type-checks it and its examples, runs its
# pytest tests (the wheel in a fresh venv and the desktop window under Xvfb among them) and
# the Python example;
# compiles the C# binding, its test and the C# example with Debian's Mono and runs them. Every
# upload goes to a reference server started here on a free port and is checked against
# the server's stored copy.
# Usage: test-bindings.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-${BUILD_DIR:-build}}")
lib=$build/xpImpl/libxpupload.so
server=$build/server/xpupload-server
for f in "$lib" "$server"; do
  [ -e "$f" ] || { echo "test-bindings: missing $f (build first: scripts/build.sh)"; exit 1; }
done
# Debian's own interpreter: the one python3-venv, python3-setuptools and python3-pytest serve.
python=${XPUPLOAD_PYTHON:-/usr/bin/python3}
refserver=(env XPUPLOAD_LIBRARY="$lib" "$python" "$root/tests/support/xp_refserver.py" --server "$server")

echo "== Python: pip install ./python (offline, venv)"
venv=$build/python-venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$root/python"

echo "== Python: mypy --strict (the package; the examples against the installed package)"
# The examples are checked as a host's code is: through the venv's installed package, which
# mypy reads only when its py.typed marker came along.
(cd "$root" && timeout 300 mypy --strict --cache-dir "$build/mypy-cache" python/xpupload &&
   timeout 300 mypy --strict --cache-dir "$build/mypy-cache" --python-executable "$venv/bin/python" \
     examples/python/upload.py examples/desktop/upload_window.py)

echo "== Python: pytest"
set +e
(cd "$build" && XPUPLOAD_LIBRARY="$lib" XPUPLOAD_TEST_SERVER="$server" \
  XPUPLOAD_SCREENSHOT_DIR="$build" \
  XPUPLOAD_TEST_CLI="$build/bin/xpupload" \
  timeout 900 "$venv/bin/python" -m pytest -p no:cacheprovider -q "$root/python/tests")
rc=$?
set -e
# pytest's 5 means it collected no test: a stage that tested nothing must not pass.
[ "$rc" -eq 5 ] && echo "test-bindings: pytest collected no test"
[ "$rc" -eq 0 ] || exit 1

echo "== Python example"
timeout 300 "${refserver[@]}" example -- "$venv/bin/python" "$root/examples/python/upload.py"

echo "== C#: Mono"
out=$build/dotnet
bash "$root/bindings/dotnet/build-mono.sh" "$out"
# The C structs as the compiler lays them out, for the test of the binding's copies.
cc -std=c99 -Wall -Werror -I "$root/include" "$root/tests/support/struct_layout.c" \
  -o "$out/struct-layout"
export XPUPLOAD_TEST_STRUCT_LAYOUT=$out/struct-layout
export LD_LIBRARY_PATH="$build/xpImpl${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
timeout 600 "${refserver[@]}" exec -- mono "$out/XpuploadTests.exe" "$build/bin/xpupload"
echo "== C# example"
timeout 300 "${refserver[@]}" example -- mono "$out/UploadExample.exe"
