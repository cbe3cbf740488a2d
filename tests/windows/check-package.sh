#!/usr/bin/env bash
# Checks xpupload-windows-x86_64.zip as a Windows host developer receives it: it holds the
# DLLs, the import library, the headers (the C interface's too), the tool, the example hosts'
# sources, the C example host (which imports no C++ runtime) and the README; a small host
# compiled with mingw-w64 against the unpacked folder alone (by hand, and through the
# package's CMake files) links and runs under wine, and so does the C example compiled as C;
# the C example built the way an MSVC host is (clang for the MSVC target, lld-link against
# xpupload.lib) runs under wine and is left in MSVC_HOST_DIR for e2e-upload.sh to upload with;
# the Python wheel carries the DLLs; the NuGet package holds both platforms' libraries, installs from a folder and uploads
# (bindings/dotnet/tests/nuget-install.sh, against the Linux build's reference server).
# Usage: check-package.sh ZIP WINE_RUN LINUX_BUILD_DIR MSVC_HOST_DIR
set -euo pipefail
zip=$(realpath "$1")
wine_run=$(realpath "$2")
linux_build=$(realpath "$3")
msvc_host_dir=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
pkg=$work/xpupload-windows-x86_64

missing=0
for f in bin/xpupload.dll bin/libcurl.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll \
         bin/libwinpthread-1.dll bin/xpupload.exe lib/libxpupload.dll.a lib/xpupload.def \
         lib/xpupload.lib \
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
for section in "Calling order" "Callbacks and their threads" "Error codes" "TLS on Windows" \
               ".NET" "Linking with MSVC"; do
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
starts_under_wine() {  # EXE: runs without arguments and prints the example's usage
  local usage rc
  set +e
  usage=$(cd "$pkg/bin" && "$wine_run" "./$1" 2>&1)
  rc=$?
  set -e
  [ "$rc" -eq 2 ] && grep -q '^usage: upload' <<<"$usage" ||
    { echo "check-package: $1 did not start under wine (exit $rc)"; echo "$usage"; exit 1; }
}
starts_under_wine c-host.exe

# The MSVC host. xpupload.lib is an MSVC import library of xpupload.dll's C functions.
llvm-nm "$pkg/lib/xpupload.lib" | grep -q ' __imp_xpupload_init$' ||
  { echo "check-package: xpupload.lib does not import xpupload_init"; exit 1; }
# Debian has no MSVC headers or libraries: mingw-w64's C headers (on their GCC path, which clang
# speaks: -U_MSC_VER -fgnuc-version), msvcrt.dll as the C runtime through an import library
# llvm-dlltool makes, and msvc_crt_shim.c for the entry point. The objects are the MSVC
# target's (COFF, MSVC ABI, no mingw-w64 runtime), and lld-link resolves xpupload_* through
# xpupload.lib alone.
msvc_cflags=(--target=x86_64-pc-windows-msvc -U_MSC_VER -fgnuc-version=4.2.1
             -D__USE_MINGW_ANSI_STDIO=0 -std=c99 -Wall -Wextra -Werror -O1
             -isystem /usr/x86_64-w64-mingw32/include)
clang "${msvc_cflags[@]}" -I "$pkg/include/xpupload" -c "$pkg/share/doc/xpupload/examples/c/upload.c" \
  -o "$work/upload.obj"
clang "${msvc_cflags[@]}" -c "$here/msvc_crt_shim.c" -o "$work/msvc_crt_shim.obj"
llvm-dlltool -m i386:x86-64 -d "$here/msvcrt-imports.def" -l "$work/msvcrt.lib"
llvm-dlltool -m i386:x86-64 -d "$here/kernel32-imports.def" -l "$work/kernel32.lib"
lld-link /nologo /nodefaultlib /subsystem:console /entry:mainCRTStartup \
  /out:"$pkg/bin/msvc-host.exe" "$work/upload.obj" "$work/msvc_crt_shim.obj" \
  "$pkg/lib/xpupload.lib" "$work/msvcrt.lib" "$work/kernel32.lib"
imports=$(x86_64-w64-mingw32-objdump -p "$pkg/bin/msvc-host.exe" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll msvcrt.dll xpupload.dll " ] ||
  { echo "check-package: msvc-host.exe imports $imports"; exit 1; }
starts_under_wine msvc-host.exe
rm -rf "$msvc_host_dir" && mkdir -p "$msvc_host_dir"
cp "$pkg/bin/msvc-host.exe" "$pkg"/bin/*.dll "$msvc_host_dir/"

# The NuGet package: both platforms' native libraries beside the assembly and its docs.
nupkgs=("$pkg"/dotnet/Xpupload.*.nupkg)
[ -f "${nupkgs[0]}" ] || { echo "check-package: no NuGet package in dotnet/"; exit 1; }
listing=$(unzip -Z1 "${nupkgs[0]}")
for f in lib/net45/Xpupload.dll lib/net45/Xpupload.xml runtimes/linux-x64/native/libxpupload.so \
         runtimes/win-x64/native/xpupload.dll runtimes/win-x64/native/libcurl.dll \
         runtimes/win-x64/native/libstdc%2B%2B-6.dll runtimes/win-x64/native/libgcc_s_seh-1.dll \
         runtimes/win-x64/native/libwinpthread-1.dll; do
  grep -qxF "$f" <<<"$listing" || { echo "check-package: the NuGet package lacks $f"; exit 1; }
done
# Its Windows DLL is the zip's.
cmp <(unzip -p "${nupkgs[0]}" runtimes/win-x64/native/xpupload.dll) "$pkg/bin/xpupload.dll" ||
  { echo "check-package: the NuGet package's xpupload.dll is not the zip's"; exit 1; }
# The wheel: for Windows x86-64, with the DLL and its runtime DLLs inside the package.
wheels=("$pkg"/python/xpupload-*-win_amd64.whl)
[ -f "${wheels[0]}" ] || { echo "check-package: no win_amd64 wheel in python/"; exit 1; }
listing=$(unzip -Z1 "${wheels[0]}")
for dll in xpupload.dll libcurl.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  grep -qx "xpupload/$dll" <<<"$listing" || { echo "check-package: the wheel lacks xpupload/$dll"; exit 1; }
done
cmp <(unzip -p "${wheels[0]}" xpupload/xpupload.dll) "$pkg/bin/xpupload.dll" ||
  { echo "check-package: the wheel's xpupload.dll is not the zip's"; exit 1; }
bash "$here/../../bindings/dotnet/tests/nuget-install.sh" "$pkg/dotnet" "$linux_build"
"$wine_run" "$pkg/bin/xpupload.exe" --version
echo "check-package: ok"
