#!/usr/bin/env bash
# Checks that the shared library exports the interface of include/ and nothing else: every
# defined dynamic symbol must belong to xpRESTfulSDK, its singleton base or the two host
# interfaces, or be one of the C functions the headers declare; the calls a host needs must
# be there, and every declared C function.
# Usage: check-exports.sh LIBRARY INCLUDE_DIR
set -euo pipefail
lib=$1
include_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | c++filt)
declared_c=$(bash "$here/declared-c-functions.sh" "$include_dir")
[ -n "$declared_c" ] || { echo "no C functions found in $include_dir"; exit 1; }

interface='^((typeinfo|typeinfo name|vtable) for )?(xpRESTfulSDK|xpUploadSingleton<xpRESTfulSDK>|xpRESTfulDelegate|xpRESTfulFile)(::|$)'
stray=$(grep -v -E "$interface" <<<"$symbols" | grep -v -x -F -f <(echo "$declared_c") || true)
if [ -n "$stray" ]; then
  echo "exported besides the interface:"
  echo "$stray"
  exit 1
fi
for need in 'xpRESTfulSDK::init(' 'xpRESTfulSDK::createXpUploadTask(' 'xpRESTfulSDK::fini()' \
            'xpUploadSingleton<xpRESTfulSDK>::m_instance' 'xpUploadSingleton<xpRESTfulSDK>::m_mutex'; do
  grep -q -F "$need" <<<"$symbols" || { echo "interface symbol missing: $need"; exit 1; }
done
missing_c=$(grep -v -x -F -f <(echo "$symbols") <<<"$declared_c" || true)
[ -z "$missing_c" ] || { echo "C functions declared but not exported:"; echo "$missing_c"; exit 1; }
echo "exports: $(wc -l <<<"$symbols") symbols ($(wc -l <<<"$declared_c") C functions), all of the interface"
