#!/usr/bin/env bash
# Checks that the shared library exports the interface of include/ and nothing else: every
# defined dynamic symbol must belong to xpRESTfulSDK, its singleton base or the two host
# interfaces, and the calls a host needs must be there.
# Usage: check-exports.sh LIBRARY
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | c++filt)
interface='^((typeinfo|typeinfo name|vtable) for )?(xpRESTfulSDK|xpUploadSingleton<xpRESTfulSDK>|xpRESTfulDelegate|xpRESTfulFile)(::|$)'
stray=$(grep -v -E "$interface" <<<"$symbols" || true)
if [ -n "$stray" ]; then
  echo "exported besides the interface:"
  echo "$stray"
  exit 1
fi
for need in 'xpRESTfulSDK::init(' 'xpRESTfulSDK::createXpUploadTask(' 'xpRESTfulSDK::fini()' \
            'xpUploadSingleton<xpRESTfulSDK>::m_instance' 'xpUploadSingleton<xpRESTfulSDK>::m_mutex'; do
  grep -q -F "$need" <<<"$symbols" || { echo "interface symbol missing: $need"; exit 1; }
done
echo "exports: $(wc -l <<<"$symbols") symbols, all of the interface"
