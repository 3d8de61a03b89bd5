#!/usr/bin/python3
"""Download benchmark: the engine against the WinINet floor, curl and aria2c.

One run on loopback against nginx with a file of QB_BENCH_MB (default 320)
MiB: the bare WinINet read loop under Wine (tests/download/inet_read_loop),
`qbtool.exe download` under Wine in sequential mode (an nginx without byte
ranges), in segmented mode with one and with five connections, curl, and
aria2c -x1 and -x5. Each is run QB_BENCH_RUNS (default 5) times; the table
shows the best and the median time. Then the largest file that completes
inside the fronts' 5000 ms limit is searched with one and five connections
(sparse files, so the search needs no disk space).

Needs a built tree (scripts/build). Usage: bench/download.py
"""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "servers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from builds import build_dir  # noqa: E402
import wine  # noqa: E402
from common import file_cache  # noqa: E402
from nginx import NginxServer  # noqa: E402

BUILD = build_dir()
QBTOOL = os.path.join(BUILD, "win32", "qbtool.exe")
LOOP = os.path.join(BUILD, "win32", "tests", "download", "inet_read_loop.exe")
MB = 1 << 20
SIZE = int(os.environ.get("QB_BENCH_MB", "320")) * MB
RUNS = int(os.environ.get("QB_BENCH_RUNS", "5"))


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(4 * MB), b""):
            h.update(chunk)
    return h.hexdigest()


def timed(argv, env=None, check_output=None):
    start = time.monotonic()
    r = subprocess.run(argv, env=env, capture_output=True, timeout=600)
    elapsed = time.monotonic() - start
    text = r.stdout.decode(errors="replace")
    ok = r.returncode == 0 and (check_output is None or check_output in text)
    return elapsed, ok, text + r.stderr.decode(errors="replace")


def main():
    for p in (QBTOOL, LOOP):
        if not os.path.exists(p):
            sys.exit("missing %s: run scripts/build first" % p)
    work = tempfile.mkdtemp(prefix="qb-bench-dl-")
    prefix = wine.WinePrefix()
    seg = NginxServer(workers=4).start()
    seq = NginxServer(workers=4, extra_server_conf="max_ranges 0;").start()
    try:
        seg_url, digest = seg.add_large_file("big.bin", SIZE, seed=7)
        seq_url, _ = seq.add_large_file("big.bin", SIZE, seed=7)
        out = os.path.join(work, "out.bin")
        wout = prefix.windows_path(out)
        qb = [wine.WINE, QBTOOL, "download"]
        cases = [
            ("WinINet read loop (Wine)", [wine.WINE, LOOP, seq_url, wout], prefix.env, "received:"),
            ("qbtool sequential (Wine)", qb + [seq_url, wout, "--time-limit", "0"], prefix.env,
             "status: Complete"),
            ("qbtool segmented x1 (Wine)", qb + [seg_url, wout, "--time-limit", "0"], prefix.env,
             "status: Complete"),
            ("qbtool segmented x5 (Wine)", qb + [seg_url, wout, "--time-limit", "0",
                                                  "--connections", "5"], prefix.env,
             "status: Complete"),
            ("curl", ["curl", "-s", "-o", out, seq_url], None, None),
            ("aria2c -x1", ["aria2c", "-q", "-x1", "-s1", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "-d", work, "-o", "out.bin", seg_url],
             None, None),
            ("aria2c -x5", ["aria2c", "-q", "-x5", "-s5", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "-d", work, "-o", "out.bin", seg_url],
             None, None),
        ]
        # Rounds over all tools, so that a change in the machine's load
        # weighs on every tool alike.
        times = {name: [] for name, _, _, _ in cases}
        for k in range(RUNS):
            for name, argv, env, expect in cases:
                if os.path.exists(out):
                    os.remove(out)
                elapsed, ok, text = timed(argv, env, expect)
                if not ok:
                    sys.exit("%s failed:\n%s" % (name, text))
                if k == 0 and md5(out) != digest:
                    sys.exit("%s: the file differs from the source" % name)
                times[name].append(elapsed)
        rows = [(name, min(times[name]), statistics.median(times[name])) for name, _, _, _ in cases]
        floor = rows[0][2]
        sequential = rows[1][2]
        print("download of %d MiB from nginx on loopback, best and median of %d runs" % (SIZE // MB, RUNS))
        print("%-28s %9s %9s %9s %10s" % ("tool", "best s", "median s", "MiB/s", "vs floor"))
        for name, best, median in rows:
            print("%-28s %9.3f %9.3f %9.1f %9.0f%%" % (name, best, median, SIZE / MB / median,
                                                    100 * median / floor))
        print("(MiB/s and comparisons by the median)")
        print("sequential vs WinINet floor: %+.0f%% (target within 10%%)" % (100 * (sequential / floor - 1)))
        for name, _, median in rows[2:4]:
            print("%s vs sequential: %+.0f%% (target within 30%%)" % (name, 100 * (median / sequential - 1)))

        # Largest file that completes inside the 5000 ms limit.
        for connections in (1, 5):
            def completes(size):
                path = seg.path("sparse.bin")
                with open(path, "wb") as f:
                    f.truncate(size)
                if os.path.exists(out):
                    os.remove(out)
                _, ok, _ = timed(qb + [seg.url("sparse.bin"), wout, "--connections", str(connections)],
                                 prefix.env, "status: Complete")
                return ok
            lo, hi = 0, 256 * MB
            while completes(hi):
                lo, hi = hi, hi * 2
                if hi > 16 * 1024 * MB:
                    break
            while hi - lo > 16 * MB:
                mid = (lo + hi) // 2 // MB * MB
                if completes(mid):
                    lo = mid
                else:
                    hi = mid
            print("largest file inside the 5000 ms limit, %d connection(s): about %d MiB"
                  % (connections, lo // MB))
    finally:
        seg.stop()
        seq.stop()
        prefix.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
