#!/usr/bin/env python3
"""A minimal Python host: hashes one file and uploads it, printing progress.

usage: upload.py FILE HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY

The package comes from the wheel (`pip install xpupload-*.whl`, the library inside) or
`pip install ./python` with the library from XPUPLOAD_LIBRARY or the system's library path.
"""

import sys
from typing import List

import xpupload


def main(argv: List[str]) -> int:
    if len(argv) != 7:
        print((__doc__ or "").strip().splitlines()[2], file=sys.stderr)
        return 2
    path, host, report_host, ca_file, uin, key = argv[1:]

    client = xpupload.Client(app_version="example-1.0", platform="linux")
    client.settings.upload_host = host
    client.settings.ca_file = ca_file
    client.settings.report_host = report_host  # statistics ("" for the service's own)
    client.settings.english = True

    def on_progress(p: xpupload.Progress) -> None:  # the library's task thread
        # rate: measured by the binding; p.speed is the service's capped figure.
        print("%5.1f%%  %d of %d bytes  %d B/s" % (
            100.0 * p.uploaded / max(p.file_size, 1), p.uploaded, p.file_size, p.rate))

    try:
        states = client.hash_file(path)
        print("%s: %d block states, SHA-1 %s" % (path, len(states), states[-1].hex()))
        # The states hashed above go along: without them the upload would hash again.
        client.upload_file(path, int(uin), key, states=states, on_progress=on_progress,
                           timeout=600)
    except xpupload.XpUploadError as e:
        print("%s: upload failed: %s" % (path, e), file=sys.stderr)
        return 1
    except xpupload.UploadStopped:
        print("%s: stopped" % path, file=sys.stderr)
        return 1
    finally:
        client.fini()
    print("%s: uploaded" % path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
