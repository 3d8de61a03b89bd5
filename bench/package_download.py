#!/usr/bin/python3
"""Package download benchmark: the engine as the update run drives its
package download (four connections, bounded ranges, the others only when
one would take over a second, no wall, a stall limit,
a new job on the same file after a broken one), and with the open-ended
ranges of the other downloads, against `curl -C -` in a retry loop and
`aria2c -x4`, through our fault proxy (tests/servers/fault_proxy.py) at
QB_BENCH_RATE_MB (default 10) MB/s per connection with a cut every 30 MB of
bytes served, on a file of QB_BENCH_MB (default 200) MiB from nginx. The
table shows the time, the bytes the proxy served and how many times the
tool was started. A second table compares one connection with four under a
per-connection cap of nginx (limit_rate) without faults.

Needs a built tree (scripts/build). Usage: bench/package_download.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "servers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from builds import build_dir  # noqa: E402
import wine  # noqa: E402
from common import file_cache, md5_of_file as md5  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402
from nginx import NginxServer  # noqa: E402

BUILD = build_dir()
QBTOOL = os.path.join(BUILD, "win32", "qbtool.exe")
MB = 1 << 20
SIZE = int(os.environ.get("QB_BENCH_MB", "200")) * MB
RATE = int(float(os.environ.get("QB_BENCH_RATE_MB", "10")) * MB)
CUT_EVERY = 30 * MB
MOST_STARTS = 40



def until_done(argv, env=None):
    """Starts argv until it exits 0; returns (seconds, starts, ok)."""
    start = time.monotonic()
    for n in range(1, MOST_STARTS + 1):
        r = subprocess.run(argv, env=env, capture_output=True, timeout=900)
        if r.returncode == 0:
            return time.monotonic() - start, n, True
    return time.monotonic() - start, MOST_STARTS, False


def engine_argv(prefix, url, out, connections, bounded=True):
    """The engine as the package download runs it (bounded ranges, the
    other connections only when one would take over a second), or with the
    open-ended ranges of the other downloads."""
    return [wine.WINE, QBTOOL, "download", url, prefix.windows_path(out), "--connections",
            str(connections), "--time-limit", "0", "--stall-limit", "60000"] + (
                ["--bounded-ranges", "--solo-up-to", "1000"] if bounded else [])


def main():
    if not os.path.exists(QBTOOL):
        sys.exit("missing %s: run scripts/build" % QBTOOL)
    for tool in ("curl", "aria2c", "nginx"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit("missing %s: run scripts/setup" % tool)
    work = tempfile.mkdtemp(prefix="qb-bench-pkg-")
    prefix = wine.WinePrefix()
    nginx = NginxServer().start()
    src, digest = file_cache.get(SIZE, 5)
    shutil.copyfile(src, nginx.path("pkg.bin"))
    proxy = FaultProxy(("127.0.0.1", nginx.port)).start()
    url = proxy.url("/pkg.bin")
    out = os.path.join(work, "pkg.bin")
    rows = []
    try:
        tools = [
            ("engine, 4 connections", engine_argv(prefix, url, out, 4), prefix.env),
            ("engine, 4 connections, open-ended ranges", engine_argv(prefix, url, out, 4, False),
             prefix.env),
            ("curl -C - (retry loop)", ["curl", "-sS", "-f", "-C", "-", "-o", out, url], None),
            ("aria2c -x4", ["aria2c", "-q", "-x4", "-s4", "-k1M", "--max-tries=0", "--retry-wait=1",
                            "--allow-overwrite=false", "--auto-file-renaming=false",
                            "-d", work, "-o", "pkg.bin", url], None),
        ]
        for name, argv, env in tools:
            for f in os.listdir(work):
                os.remove(os.path.join(work, f))
            proxy.reset_counts()
            proxy.rate = RATE
            proxy.cut_at(range(CUT_EVERY, 20 * SIZE, CUT_EVERY))
            seconds, starts, ok = until_done(argv, env)
            ok = ok and os.path.exists(out) and md5(out) == digest
            rows.append((name, seconds, proxy.served, proxy.cuts_done, starts, ok))
    finally:
        proxy.stop()
        nginx.stop()

    print("%d MiB at %.0f MB/s per connection, a cut every 30 MB served" % (SIZE // MB, RATE / MB))
    print("| tool | seconds | MB served | served / size | cuts | starts | whole |")
    print("|---|---|---|---|---|---|---|")
    for name, seconds, served, cuts, starts, ok in rows:
        print("| %s | %.1f | %.1f | %.3f | %d | %d | %s |" % (
            name, seconds, served / MB, served / SIZE, cuts, starts, "yes" if ok else "NO"))

    # One connection against four under nginx's per-connection cap.
    capped = NginxServer(limit_rate="%dk" % (RATE // 1024 // 4)).start()
    try:
        small = min(SIZE, 40 * MB)
        src, digest = file_cache.get(small, 6)
        shutil.copyfile(src, capped.path("capped.bin"))
        times = {}
        for connections in (1, 4):
            if os.path.exists(out):
                os.remove(out)
            start = time.monotonic()
            r = subprocess.run(engine_argv(prefix, capped.url("capped.bin"), out, connections),
                               env=prefix.env, capture_output=True, timeout=900)
            times[connections] = time.monotonic() - start
            if r.returncode != 0 or md5(out) != digest:
                print("engine with %d connections failed" % connections)
    finally:
        capped.stop()
        prefix.close()
        file_cache.drop()
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("%d MiB, nginx limit_rate %d KiB/s per connection" % (small // MB, RATE // 1024 // 4))
    print("| connections | seconds |")
    print("|---|---|")
    for connections, seconds in sorted(times.items()):
        print("| %d | %.1f |" % (connections, seconds))
    if times.get(4):
        print("four connections: %.1fx as fast as one" % (times[1] / times[4]))


if __name__ == "__main__":
    main()
