#!/usr/bin/env python3
"""Ingest rate of the reference upload server: one file (1 GiB by default) posted as data
packets over 4 HTTPS connections by 4 curl processes, every block verified by the server.

  python3 bench/bench_server_ingest.py [--build build] [--mib 1024] [--channels 4]
                                         [--work /dev/shm] [--disk]

The server is started with its data directory under --work (tmpfs by default, so the
figure is the server's own work; --disk puts it under /tmp, adding the final flush).
Prints the rate in MB/s (10^6 bytes per second) and GiB/s. Traffic stays on 127.0.0.1.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

BLOCK = 524288
UIN = 4242


def json_bytes_string(raw):
    # A JSON string holding raw bytes, the way the library's json11 writes a block state.
    out = bytearray(b'"')
    for b in raw:
        if b == 0x22 or b == 0x5C:
            out += b'\\' + bytes([b])
        elif b < 0x20:
            out += b'\\u%04x' % b
        else:
            out.append(b)
    return bytes(out + b'"')


def common_query(cmd):
    return "cmd=%s&uin=%d&appid=1&" % (cmd, UIN)


def tail_query():
    return "nettype=1&qua=bench&reqid=1&flag=1"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--channels", type=int, default=4)
    ap.add_argument("--work", default="/dev/shm")
    ap.add_argument("--disk", action="store_true")
    ap.add_argument("--threads", type=int, default=64)
    ap.add_argument("--sink", action="store_true",
                    help="post the same packets to /sink (read and dropped): the clients' ceiling")
    ap.add_argument("--wrap", default="", help="command prefix for the server, e.g. a profiler")
    args = ap.parse_args()

    server_bin = os.path.join(args.build, "server", "xpupload-server")
    work = tempfile.mkdtemp(prefix="xpingest-", dir=args.work)
    data_dir = tempfile.mkdtemp(prefix="xpingest-data-", dir="/tmp" if args.disk else work)
    server = None
    try:
        size = args.mib * 1024 * 1024
        path = os.path.join(work, "file.bin")
        with open(path, "wb") as f:
            for _ in range(size // (8 << 20)):
                f.write(os.urandom(8 << 20))
            f.write(os.urandom(size % (8 << 20)))
        states = [bytes.fromhex(l) for l in subprocess.check_output(
            [server_bin, "--print-states", path]).decode().split()]
        digest = states[-1]
        blocks_dir = os.path.join(work, "blocks")
        os.mkdir(blocks_dir)
        with open(path, "rb") as f:
            for i in range(len(states)):
                with open(os.path.join(blocks_dir, "%d" % i), "wb") as b:
                    b.write(f.read(BLOCK))

        server = subprocess.Popen(
            args.wrap.split() + [server_bin, "--data-dir", data_dir, "--report-port", "-1",
             "--threads", str(args.threads)],
            stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        fields = dict(kv.split("=", 1) for kv in line.split())
        port, ca = fields["https-port"], fields["ca"]
        base = "https://127.0.0.1:%s/ftnup_v1/lumora?" % port
        key = subprocess.check_output(
            [server_bin, "--data-dir", data_dir, "--print-key", "%d:%s" % (UIN, digest.hex())]).decode().strip()


        def curl_json(query, form_args):
            out = subprocess.check_output(
                ["curl", "-sS", "--cacert", ca, "-H", "Expect:", base + query] + form_args)
            import json
            return json.loads(out)

        entries = b",".join(
            b'{"offset": %d, "sha": %s, "size": %d}' % (
                i * BLOCK, json_bytes_string(s), min(BLOCK, size - i * BLOCK))
            for i, s in enumerate(states))
        create = (b'{"addchannel": 1, "blocks": [' + entries +
                  b'], "channelcount": 4, "ex": "", "ftntoken": "16777343", "uploadkey": "' +
                  key.encode() + b'"}')
        create_path = os.path.join(work, "jsoncreate")
        with open(create_path, "wb") as f:
            f.write(create)
        ctl = curl_json(
            common_query(247160) + "filesha=" + urllib.parse.quote(digest, safe="") +
            "&filesize=%d&" % size + tail_query(),
            ["-F", "jsoncreate=<" + create_path])
        assert ctl["retcode"] == 0, ctl
        ukeyid, ex = ctl["ukeyid"], ctl["ex"]
        starts = [(c["id"], c["offset"]) for c in ctl["channels"]]
        if args.channels > 1:
            add_path = os.path.join(work, "jsonaddchannel")
            with open(add_path, "w") as f:
                f.write('{"channelcount": %d, "ftntoken": "16777343", "ukeyid": "%s"}'
                        % (args.channels, ukeyid))
            add = curl_json(common_query(247162) + tail_query(),
                            ["-F", "jsonaddchannel=<" + add_path])
            assert add["retcode"] == 0, add
            starts += [(c["id"], c["offset"]) for c in add["channels"]]
        starts.sort(key=lambda c: c[1])

        # Each channel sends its share front to back, as the server assigned it.
        configs = []
        for n, (cid, off) in enumerate(starts):
            end = starts[n + 1][1] if n + 1 < len(starts) else size
            cfg = os.path.join(work, "channel%d.cfg" % cid)
            with open(cfg, "w") as f:
                # Options do not carry over "next", so every transfer repeats them; the
                # connection itself is reused.
                opts = 'cacert = "%s"\nsilent\nshow-error\nheader = "Expect:"\n' % ca
                for o in range(off, end, BLOCK):
                    f.write(opts)
                    jpath = os.path.join(work, "json_%d" % o)
                    with open(jpath, "w") as j:
                        j.write('{"channel": {"id": %d, "offset": %d}, "ex": "%s", '
                                '"ftntoken": "16777343", "ukeyid": "%s"}' % (cid, o, ex, ukeyid))
                    url = ("https://127.0.0.1:%s/sink" % port if args.sink
                           else base + common_query(247161) + tail_query())
                    f.write('url = "%s"\nform = "json=<%s"\nform = "data=@%s"\n'
                            % (url, jpath,
                               os.path.join(blocks_dir, "%d" % (o // BLOCK))))
                    if o + BLOCK < end:
                        f.write("next\n")
            configs.append(cfg)

        outs = [open(c + ".out", "w+b") for c in configs]
        tick = os.sysconf("SC_CLK_TCK")

        def server_cpu():
            # utime + stime of the whole server process, all threads.
            with open("/proc/%d/stat" % server.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / tick

        cpu0, kids0 = server_cpu(), os.times()
        t0 = time.monotonic()
        procs = [subprocess.Popen(["curl", "-K", c], stdout=o) for c, o in zip(configs, outs)]
        codes = [p.wait() for p in procs]
        elapsed = time.monotonic() - t0
        cpu1, kids1 = server_cpu(), os.times()
        server_s = cpu1 - cpu0
        client_s = (kids1.children_user - kids0.children_user +
                    kids1.children_system - kids0.children_system)
        answers = b""
        for o in outs:
            o.seek(0)
            answers += o.read()
        refused = answers.count(b'"retcode": ') - answers.count(b'"retcode": 0')
        complete = answers.count(b'"uploadstate": 2')
        stored = os.path.join(data_dir, "store", digest.hex())
        ok = all(c == 0 for c in codes) and refused == 0 and (
            args.sink or (complete == 1 and os.path.getsize(stored) == size))
        print("%s: %d MiB over %d connections in %.3f s = %.0f MB/s (%.2f GiB/s), "
              "refused=%d complete=%d curl=%s store=%s"
              % ("sink" if args.sink else "ingest", args.mib, len(configs), elapsed, size / elapsed / 1e6,
                 size / elapsed / (1 << 30), refused, complete, codes,
                 "disk" if args.disk else "tmpfs"))
        # On loopback the senders also pay for most of the receive path, so the wall-clock
        # rate is bounded by the curl processes; the server's own CPU shows its headroom.
        print("cpu: server %.2f s (%.2f s/GiB, %.0f MB/s per server core), curl clients %.2f s "
              "(%.0f%% of %d cores busy)"
              % (server_s, server_s / (size / (1 << 30)),
                 size / server_s / 1e6 if server_s > 0 else 0, client_s,
                 100 * client_s / (elapsed * len(configs)), len(configs)))
        return 0 if ok else 1
    finally:
        if server:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
