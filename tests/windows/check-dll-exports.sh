#!/usr/bin/env bash
# Checks the export table of xpupload.dll: every exported symbol belongs to the interface of
# include/ (the facade xpRESTfulSDK and its singleton base, the two host interfaces, the C
# functions the headers declare), and every operation a host calls is there, each declared C
# function too. Anything else exported (transport, tasks, libcurl, the C++ runtime) would leak
# internals into the host's link and is a failure.
# Usage: check-dll-exports.sh xpupload.dll INCLUDE_DIR [OBJDUMP]
set -euo pipefail
dll=$1
include_dir=$2
objdump=${3:-x86_64-w64-mingw32-objdump}
here=$(cd "$(dirname "$0")" && pwd)
declared_c=$(bash "$here/../packaging/declared-c-functions.sh" "$include_dir")
[ -n "$declared_c" ] || { echo "no C functions found in $include_dir"; exit 1; }
demangle=$(command -v x86_64-w64-mingw32-c++filt || command -v c++filt)

# The names of the "[Ordinal/Name Pointer] Table" of objdump -p, one per line.
exports=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^\t\[ *[0-9]+\]/ {print $NF; next} on && NF == 0 {on = 0}')
[ -n "$exports" ] || { echo "no export table in $dll"; exit 1; }

status=0
while IFS= read -r symbol; do
  name=$("$demangle" <<<"$symbol")
  # C functions keep their plain names in the export table (x86-64 has no decoration).
  grep -q -x -F "$name" <<<"$declared_c" && continue
  case "$name" in
    xpRESTfulSDK::*|"xpUploadSingleton<xpRESTfulSDK>::"*) ;;
    "typeinfo for xpRESTfulSDK"|"typeinfo name for xpRESTfulSDK"|"vtable for xpRESTfulSDK") ;;
    "typeinfo for xpUploadSingleton<xpRESTfulSDK>"|"typeinfo name for xpUploadSingleton<xpRESTfulSDK>") ;;
    "vtable for xpUploadSingleton<xpRESTfulSDK>") ;;
    # The two interfaces the host implements (include/xpRESTfulDelegate.h, xpRESTfulFile.h).
    "typeinfo for xpRESTfulDelegate"|"typeinfo name for xpRESTfulDelegate"|"vtable for xpRESTfulDelegate") ;;
    "typeinfo for xpRESTfulFile"|"typeinfo name for xpRESTfulFile"|"vtable for xpRESTfulFile") ;;
    *) echo "exported but not part of the interface: $name ($symbol)"; status=1 ;;
  esac
done <<<"$exports"

demangled=$("$demangle" <<<"$exports")
for op in init fini createXpUploadTask startTask stopTask getFileSize calcSHA startCalcSHA \
          stopCalcSHA setIPConfig setHTTPProxy setNetType setTestUploadEnv isTestUploadEnv \
          setEngLang setUploadHost setReportHost setCAFile resetConnection reportUploadData; do
  grep -q "^xpRESTfulSDK::$op(" <<<"$demangled" || { echo "missing export: xpRESTfulSDK::$op"; status=1; }
done
for member in m_instance m_mutex; do
  grep -q "^xpUploadSingleton<xpRESTfulSDK>::$member$" <<<"$demangled" ||
    { echo "missing export: xpUploadSingleton<xpRESTfulSDK>::$member"; status=1; }
done
while IFS= read -r fn; do
  grep -q -x -F "$fn" <<<"$exports" || { echo "missing export: $fn"; status=1; }
done <<<"$declared_c"
count=$(wc -l <<<"$exports")
[ "$status" -eq 0 ] && echo "check-dll-exports: $count symbols, all of the interface"
exit "$status"
