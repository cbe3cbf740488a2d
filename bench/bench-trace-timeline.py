#!/usr/bin/env python3
"""Where the time of one small file goes, from a `bench_upload many --trace FILE` log.

Each line of the trace is "<steady microseconds> <thread> <log text>". The stages of a file
whose control packet carries it whole are matched through the log lines they leave:
  startTask            "upload file <path> enqueue"          (host thread or queue 0)
  start job            "enqueue slice->reqID=<n>"            (queue 0)
  worker               "dequeue task->reqID=<n>"             (pool worker)
  request built        "control pack: ... reqID=<n> sha=<d>" (pool worker)
  answer parsed        "result: ... reqid=<n>"               (session loop)
  finish job           "json_str = ... t_file_name ..."      (queue 0)
and the request is tied to its file by the digest ("sequence=... lastSHA=<d>").
Prints the median and 90th percentile of each gap, in microseconds.

  bench/bench-trace-timeline.py TRACE
"""
import collections
import re
import sys


def main(path):
    last_url = {}   # thread -> url of its latest createUploadTask line
    url_of_sha = {}
    req_of_sha = {}
    started, finished = {}, {}
    events = collections.defaultdict(dict)
    patterns = [
        ("enq", re.compile(r"enqueue slice->reqID=(\d+)")),
        ("deq", re.compile(r"dequeue task->reqID=(\d+)")),
        ("res", re.compile(r"result: .*reqid=(\d+)")),
    ]
    with open(path, errors="replace") as trace:
        for line in trace:
            parts = line.split(" ", 2)
            if len(parts) < 3 or not parts[0].isdigit():
                continue  # continuation of a multi-line log text
            t, thread, text = int(parts[0]), parts[1], parts[2]
            m = re.search(r"createUploadTask uin=\d+ url=(\S+)", text)
            if m:
                last_url[thread] = m.group(1)
                continue
            m = re.search(r"sequence=\d+ lastSHA=([0-9a-f]+)", text)
            if m and thread in last_url:
                url_of_sha[m.group(1)] = last_url[thread]
                continue
            m = re.search(r"upload file (\S+) enqueue", text)
            if m:
                started[m.group(1)] = t
                continue
            m = re.search(r"control pack: .*reqID=(\d+) sha=([0-9a-f]+)", text)
            if m:
                events[int(m.group(1))]["post"] = t
                req_of_sha[m.group(2)] = int(m.group(1))
                continue
            m = re.search(r'json_str = .*"t_file_name": "([^"]+)"', text)
            if m:
                finished[m.group(1)] = t
                continue
            for name, pattern in patterns:
                m = pattern.search(text)
                if m:
                    events[int(m.group(1))].setdefault(name, t)
    gaps = collections.defaultdict(list)
    for sha, url in url_of_sha.items():
        e = events.get(req_of_sha.get(sha), {})
        if not all(k in e for k in ("enq", "deq", "post", "res")):
            continue
        if url not in started or url not in finished:
            continue
        gaps["1 startTask -> start job queued the slice"].append(e["enq"] - started[url])
        gaps["2 queued -> pool worker took it"].append(e["deq"] - e["enq"])
        gaps["3 taken -> request built (read, form)"].append(e["post"] - e["deq"])
        gaps["4 request built -> answer parsed (round trip)"].append(e["res"] - e["post"])
        gaps["5 answer -> finish job on queue 0"].append(finished[url] - e["res"])
        gaps["  startTask -> finish job"].append(finished[url] - started[url])
    if not gaps:
        print("no complete small-file timeline in %s" % path)
        return 1
    for name in sorted(gaps):
        v = sorted(gaps[name])
        print("%-48s n=%5d  median %6d us  p90 %6d us"
              % (name, len(v), v[len(v) // 2], v[len(v) * 9 // 10]))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip())
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
