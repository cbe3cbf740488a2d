#!/usr/bin/env bash
# Checks xpupload-windows-x86_64.zip as a Windows host developer receives it: it holds the
# DLLs, the import library, the headers (the C interface's too), the tool, the example hosts'
# sources, the C example host (which imports no C++ runtime) and the README; a small host
# compiled with mingw-w64 against the unpacked folder alone (by hand, and through the
# package's CMake files) links and runs under wine, and so does the C example compiled as C.
# Usage: check-package.sh ZIP WINE_RUN
set -euo pipefail
zip=$(realpath "$1")
wine_run=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
pkg=$work/xpupload-windows-x86_64

missing=0
for f in bin/xpupload.dll bin/libcurl.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll \
         bin/libwinpthread-1.dll bin/xpupload.exe lib/libxpupload.dll.a lib/xpupload.def \
         lib/cmake/xpupload/xpuploadConfig.cmake include/xpupload/xpRESTfulSDK.h \
         include/xpupload/xpExport.h include/xpupload/xpupload.h include/xpupload/xpuploadErrors.h \
         bin/xpupload-example-c.exe share/doc/xpupload/examples/c/upload.c \
         share/doc/xpupload/examples/cpp/upload.cpp README.txt licenses/libcurl-COPYING.txt \
         licenses/libcurl-debian-copyright.txt licenses/libstdc++-libgcc-copyright.txt \
         licenses/GPL-3.txt licenses/winpthread-mingw-w64-copyright.txt \
         licenses/xpupload-LICENSE.txt; do
  [ -e "$pkg/$f" ] || { echo "check-package: missing $f"; missing=1; }
done
if find "$pkg/include" -name '*Prv*' -o -name 'mcpw*' | grep -q .; then
  echo "check-package: internal headers in the package"; missing=1
fi
# Each licence says what it is for: the runtime exception, winpthread's section, curl's terms.
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$pkg/licenses/libstdc++-libgcc-copyright.txt" ||
  { echo "check-package: the GCC runtime's licence lacks its exception"; missing=1; }
grep -q "winpthreads" "$pkg/licenses/winpthread-mingw-w64-copyright.txt" ||
  { echo "check-package: the winpthread licence is not mingw-w64's"; missing=1; }
grep -q "COPYRIGHT AND PERMISSION NOTICE" "$pkg/licenses/libcurl-COPYING.txt" ||
  { echo "check-package: libcurl's licence is not curl's"; missing=1; }
# The README holds what it tells about: the calling order, the threads, the codes.
for section in "Calling order" "Callbacks and their threads" "Error codes"; do
  grep -q "^$section" "$pkg/README.txt" || { echo "check-package: README.txt lacks \"$section\""; missing=1; }
done
[ "$missing" -eq 0 ]
# The .def file lists every C function the headers declare.
while IFS= read -r fn; do
  grep -qw "$fn" "$pkg/lib/xpupload.def" || { echo "check-package: $fn missing from xpupload.def"; exit 1; }
done < <(bash "$here/../packaging/declared-c-functions.sh" "$pkg/include/xpupload")

# The host: the packaging consumer, built only from the package, run with its DLLs beside it.
x86_64-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -O1 \
  "$here/../packaging/consumer/consumer.cpp" -I "$pkg/include/xpupload" -L "$pkg/lib" -lxpupload \
  -o "$pkg/bin/consumer.exe"
(cd "$pkg/bin" && "$wine_run" ./consumer.exe scratch.bin)
# The same host through the package's CMake files (find_package(xpupload)).
cmake -S "$here/../packaging/consumer" -B "$work/cmake-host" \
  -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64-x86_64.cmake" \
  -DXPUPLOAD_WINDOWS_DEPS="$pkg" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
cp "$work/cmake-host/consumer.exe" "$pkg/bin/consumer-cmake.exe"
(cd "$pkg/bin" && "$wine_run" ./consumer-cmake.exe scratch.bin)
# The C host: built as C from the package's example source, it imports xpupload.dll and the
# system's DLLs only, never the C++ runtime (the shipped one and this one alike).
x86_64-w64-mingw32-gcc-posix -std=c99 -pedantic -Wall -Wextra -Werror -O1 \
  "$pkg/share/doc/xpupload/examples/c/upload.c" -I "$pkg/include/xpupload" -L "$pkg/lib" -lxpupload \
  -o "$pkg/bin/c-host.exe"
for exe in c-host.exe xpupload-example-c.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$pkg/bin/$exe" | awk '/DLL Name:/ {print $3}')
  grep -q '^xpupload.dll$' <<<"$imports" || { echo "check-package: $exe does not import xpupload.dll"; exit 1; }
  if grep -qiE '^lib(stdc\+\+|gcc_s)' <<<"$imports"; then
    echo "check-package: $exe imports the C++ runtime:"; echo "$imports"; exit 1
  fi
done
set +e
usage=$(cd "$pkg/bin" && "$wine_run" ./c-host.exe 2>&1)
rc=$?
set -e
[ "$rc" -eq 2 ] && grep -q '^usage: upload' <<<"$usage" ||
  { echo "check-package: the C host did not start under wine (exit $rc)"; echo "$usage"; exit 1; }
"$wine_run" "$pkg/bin/xpupload.exe" --version
echo "check-package: ok"
