#!/usr/bin/env bash
# Prints, one per line and sorted, the C functions that the public headers declare for export:
# each declaration starts a line with XPUPLOAD_EXPORT and names its function before the first
# "(" (the classes carry the macro after "class"). The export checks compare a built library
# against this list.
# Usage: declared-c-functions.sh INCLUDE_DIR
set -euo pipefail
grep -h '^XPUPLOAD_EXPORT ' "$1"/*.h | sed -n 's/^[^(]*[ *]\([A-Za-z_][A-Za-z_0-9]*\)(.*/\1/p' |
  sort -u
