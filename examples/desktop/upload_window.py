#!/usr/bin/env python3
"""A small desktop window that uploads the files a user picks: one row per file with a
progress bar and a cancel button.

usage: upload_window.py --host HOST[:PORT] [--report-host HOST[:PORT]] [--ca CA_FILE]
                        --uin UIN [--pick FILE --key KEY]... [--close-when-done]
                        [--screenshot PNG] [--rate-limit BYTES_PER_S] [--press-cancel]

The library calls back on its own threads; Tk widgets may be touched only from the thread
that runs the window. So every callback here only puts a message on a queue, and the
window's thread takes them off every 50 ms (`after`) and updates the rows. Nothing else in
this file is thread-aware.

Upload keys come from the service, per user and file digest; this example asks for one in a
dialog after hashing (or takes each --pick file's --key, in the same order).
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import threading
import tkinter as tk
from tkinter import filedialog, simpledialog, ttk
from typing import Any, Callable, Dict, List, Optional, Tuple

import xpupload

POLL_MS = 50  # how often the window takes the library's messages off the queue
Message = Tuple[Callable[..., None], Tuple[Any, ...]]


def on_window_thread(handler: Callable[..., None]) -> Callable[..., None]:
    """Marks a handler that touches widgets; counts any call from another thread (the
    --close-when-done summary shows the count, which must stay 0)."""
    def checked(self: "FileRow", *args: Any) -> None:
        if threading.get_ident() != self.window.window_thread:
            self.window.off_thread += 1
        handler(self, *args)
    return checked


class FileRow:
    """One file's row: name, bar, status text and a cancel button."""

    def __init__(self, window: "UploadWindow", path: str, key: Optional[str]) -> None:
        self.window = window
        self.path = path
        self.key = key
        self.upload: Optional[xpupload.Upload] = None
        self.hashing: Optional[xpupload.HashJob] = None
        self.outcome: Optional[str] = None  # "uploaded", "stopped" or the failure's text
        self.last: Optional[xpupload.Progress] = None
        self.bar_at_end = 0.0  # the bar's value (of 1000) when the row ended
        frame = ttk.Frame(window.rows, padding=(4, 2))
        frame.pack(fill="x")
        ttk.Label(frame, text=os.path.basename(path), width=24, anchor="w").pack(side="left")
        self.bar = ttk.Progressbar(frame, length=260, maximum=1000)
        self.bar.pack(side="left", padx=6)
        self.status = ttk.Label(frame, text="hashing", width=26, anchor="w")
        self.status.pack(side="left")
        self.cancel_button = ttk.Button(frame, text="Cancel", command=self.cancel)
        self.cancel_button.pack(side="right")

    # -- on the window's thread -------------------------------------------------------------

    def start(self) -> None:
        post = self.window.post
        self.hashing = self.window.client.start_hash(
            self.path, on_progress=lambda size, offset: post(self.hashed_up_to, size, offset))
        self.hashing.add_done_callback(lambda job: post(self.hashed, job))

    @on_window_thread
    def hashed_up_to(self, size: int, offset: int) -> None:
        if self.outcome is None and size > 0:
            self.bar["value"] = 1000 * offset // size
            self.status["text"] = "hashing %d %%" % (100 * offset // size)

    @on_window_thread
    def hashed(self, job: xpupload.HashJob) -> None:
        if self.outcome is not None:
            return  # cancelled meanwhile
        error = job.exception(0)
        if error is not None:
            self.finish(str(error))
            return
        states = job.result(0) or []
        key = self.key or simpledialog.askstring(
            "Upload key", "Upload key for %s\n(SHA-1 %s)" % (os.path.basename(self.path),
                                                            states[-1].hex()),
            parent=self.window.root)
        if not key:
            self.finish("no upload key")
            return
        post = self.window.post
        self.bar["value"] = 0
        self.status["text"] = "uploading"
        self.upload = self.window.client.upload(
            self.path, self.window.uin, key, states=states,
            on_progress=lambda p: post(self.progressed, p))
        self.upload.add_done_callback(lambda upload: post(self.uploaded, upload))

    @on_window_thread
    def progressed(self, p: xpupload.Progress) -> None:
        if self.outcome is not None:
            return
        self.last = p
        self.bar["value"] = 1000 * p.uploaded // max(p.file_size, 1)
        self.status["text"] = "%d %%  %s/s" % (100 * p.uploaded // max(p.file_size, 1),
                                                _size_text(p.rate))
        if self.window.press_cancel:
            self.cancel_button.invoke()  # as a user's click would

    @on_window_thread
    def uploaded(self, upload: xpupload.Upload) -> None:
        error = upload.exception(0)
        if error is None:
            self.finish("uploaded")
        elif isinstance(error, xpupload.UploadStopped):
            self.finish("stopped")
        else:
            self.finish(str(error))

    def cancel(self) -> None:
        if self.upload is not None:
            self.upload.stop()  # the outcome (stopped) arrives through the queue
        elif self.hashing is not None:
            self.hashing.cancel()
            self.finish("stopped")

    def finish(self, outcome: str) -> None:
        if self.outcome is not None:
            return
        self.outcome = outcome
        self.status["text"] = outcome if len(outcome) < 40 else outcome[:37] + "..."
        if outcome == "uploaded":
            self.bar["value"] = 1000
            if self.last is not None:
                self.status["text"] = "uploaded %s" % _size_text(self.last.file_size)
        self.bar_at_end = float(self.bar["value"])
        self.cancel_button.state(["disabled"])
        self.window.row_finished()


class UploadWindow:
    def __init__(self, root: tk.Tk, client: xpupload.Client, uin: int, close_when_done: bool,
                 screenshot: Optional[str], press_cancel: bool) -> None:
        self.root = root
        self.client = client
        self.uin = uin
        self.close_when_done = close_when_done
        self.screenshot = screenshot
        self.press_cancel = press_cancel
        self.messages: "queue.Queue[Message]" = queue.Queue()
        self.window_thread = threading.get_ident()
        self.handled = 0
        self.off_thread = 0  # widget handlers called from a library thread (never, by design)
        self.rows: ttk.Frame
        self.files: List[FileRow] = []
        root.title("xpupload")
        top = ttk.Frame(root, padding=6)
        top.pack(fill="x")
        ttk.Button(top, text="Add files...", command=self.pick).pack(side="left")
        self.rows = ttk.Frame(root, padding=(6, 0, 6, 6))
        self.rows.pack(fill="both", expand=True)
        root.after(POLL_MS, self.drain)

    def post(self, handler: Callable[..., None], *args: Any) -> None:
        """Any thread: hands a library callback's data to the window's thread."""
        self.messages.put((handler, args))

    def drain(self) -> None:
        while True:
            try:
                handler, args = self.messages.get_nowait()
            except queue.Empty:
                break
            self.handled += 1
            handler(*args)
        self.root.after(POLL_MS, self.drain)

    def pick(self) -> None:
        for path in filedialog.askopenfilenames(parent=self.root, title="Files to upload"):
            self.add(path, None)

    def add(self, path: str, key: Optional[str]) -> None:
        row = FileRow(self, path, key)
        self.files.append(row)
        row.start()

    def row_finished(self) -> None:
        if not self.close_when_done or any(r.outcome is None for r in self.files):
            return
        self.root.update_idletasks()
        self.root.update()
        if self.screenshot:
            # ImageMagick's import grabs the window as the X server shows it.
            subprocess.run(["import", "-window", str(self.root.winfo_id()), self.screenshot],
                           check=True, timeout=60)
        self.root.after(POLL_MS, self.root.destroy)

    def summary(self) -> Dict[str, Any]:
        return {"handled_on_window_thread": self.handled, "off_thread": self.off_thread,
                "files": [{"path": r.path, "outcome": r.outcome,
                           "last": list(r.last) if r.last else None,
                           "bar": r.bar_at_end} for r in self.files]}


def _size_text(n: int) -> str:
    value = float(n)
    for unit in ("B", "KB", "MB", "GB"):
        if value < 1024 or unit == "GB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (value, unit)
        value /= 1024
    return ""


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--host", required=True, help="upload host[:port]")
    parser.add_argument("--report-host", default="", help="statistics host[:port]")
    parser.add_argument("--ca", default="", help="PEM file of trusted CAs")
    parser.add_argument("--uin", type=int, required=True, help="the user's number")
    parser.add_argument("--pick", action="append", default=[],
                        help="a file to upload at once (as if picked); may repeat")
    parser.add_argument("--key", action="append", default=[],
                        help="the upload key of the --pick file in the same place")
    parser.add_argument("--close-when-done", action="store_true",
                        help="close once every file ended, print a summary (JSON)")
    parser.add_argument("--screenshot", help="PNG of the window before it closes")
    parser.add_argument("--rate-limit", type=int, default=0, help="bytes per second, 0 none")
    parser.add_argument("--press-cancel", action="store_true",
                        help="press each row's cancel button at its first progress event")
    args = parser.parse_args(argv[1:])

    client = xpupload.Client(app_version="desktop-example-1.0", platform="linux")
    client.settings.upload_host = args.host
    client.settings.report_host = args.report_host
    client.settings.ca_file = args.ca
    client.settings.english = True
    client.settings.rate_limit = args.rate_limit

    root = tk.Tk()
    window = UploadWindow(root, client, args.uin, args.close_when_done, args.screenshot,
                          args.press_cancel)
    keys: List[Optional[str]] = list(args.key)
    for i, path in enumerate(args.pick):
        window.add(os.path.abspath(path), keys[i] if i < len(keys) else None)
    try:
        root.mainloop()
    finally:
        client.fini()
    if args.close_when_done:
        print(json.dumps(window.summary()))
    failed = [r for r in window.files if r.outcome not in ("uploaded", "stopped")]
    for r in failed:  # the window is gone: say it on stderr too
        print("%s: %s" % (r.path, r.outcome), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
