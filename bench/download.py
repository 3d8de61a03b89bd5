#!/usr/bin/python3
"""Download benchmark: the engine against the WinINet floor, curl and aria2c.

One run on loopback against nginx with a file of QB_BENCH_MB (default 320)
MiB: the bare WinINet read loop under Wine (tests/download/inet_read_loop) at
each read size of QB_BENCH_LOOP_SIZES (default 32768,1048576,2097152,4194304:
the old piece, then up to the engine's largest), `qbtool.exe download` under Wine
in sequential mode (an nginx without byte ranges), in segmented mode with one
connection and with five as the package download runs them (bounded ranges,
the others open at the first answer, retries from 100 ms),
curl, and aria2c -x1 and -x5. The TCP connections that the five-connection
runs opened are counted from nginx's log ($connection), once per server
after the rounds: at most the five slots when nothing failed. Rounds are
interleaved (every case once per round, QB_BENCH_RUNS rounds, default 7); the
table shows the best and the median time and the engine's peak resident
memory. The floor is the best loop's median. Then a server that caps each
connection (nginx limit_rate QB_BENCH_CAP, default 40m): the engine with 1 and
5 connections against aria2c -x5. Then the largest file that completes inside
the fronts' 5000 ms limit is searched with one and five connections (sparse
files, so the search needs no disk space; QB_BENCH_SEARCH=0 skips it).
QB_BENCH_QBTOOL names another qbtool.exe to measure (an earlier build).

Needs a built tree (scripts/build). Usage: scripts/bench download
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


from tests.harness.builds import build_dir
from tests.harness import wine
from tests.servers.common import file_cache, md5_of_file as md5
from tests.servers.nginx import NginxServer

BUILD = build_dir()
QBTOOL = os.environ.get("QB_BENCH_QBTOOL") or os.path.join(BUILD, "win32", "qbtool.exe")
LOOP = os.path.join(BUILD, "win32", "tests", "download", "inet_read_loop.exe")
MB = 1 << 20
SIZE = int(os.environ.get("QB_BENCH_MB", "320")) * MB
RUNS = int(os.environ.get("QB_BENCH_RUNS", "7"))
LOOP_SIZES = [int(v) for v in os.environ.get("QB_BENCH_LOOP_SIZES", "32768,1048576,2097152,4194304").split(",")]
CAP = os.environ.get("QB_BENCH_CAP", "40m")
# The package download's settings (package_download.cpp), with five slots.
PACKAGE = ["--bounded-ranges", "--first-retry-delay", "100"]



def timed(argv, env=None, check_output=None):
    """Wall time, success and output of one run; GNU time records the peak
    resident set (KiB) of the program (wine execs into it)."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, env=env,
                           capture_output=True, timeout=600)
        elapsed = time.monotonic() - start
        text = r.stdout.decode(errors="replace")
        ok = r.returncode == 0 and (check_output is None or check_output in text)
        lines = peak.read().split()
        kib = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return elapsed, ok, text + r.stderr.decode(errors="replace"), kib


def rounds(cases, out, digest):
    """{name: [seconds]} and {name: peak KiB} over RUNS interleaved rounds."""
    times = {name: [] for name, _, _, _ in cases}
    peaks = {name: 0 for name, _, _, _ in cases}
    for k in range(RUNS):
        for name, argv, env, expect in cases:
            if os.path.exists(out):
                os.remove(out)
            elapsed, ok, text, kib = timed(argv, env, expect)
            if not ok:
                sys.exit("%s failed:\n%s" % (name, text))
            if k == 0 and md5(out) != digest:
                sys.exit("%s: the file differs from the source" % name)
            times[name].append(elapsed)
            peaks[name] = max(peaks[name], kib)
    return times, peaks


def connections_opened(server, argv, env, out):
    """TCP connections that one run of argv opened to server, by its log."""
    if os.path.exists(out):
        os.remove(out)
    seen = len(server.access_log())
    timed(argv, env)
    return len({e["connection"] for e in server.access_log()[seen:]})


def aria2c(x, work, url):
    return ["aria2c", "-q", "-x%d" % x, "-s%d" % x, "--allow-overwrite=true",
            "--auto-file-renaming=false", "-d", work, "-o", "out.bin", url]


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
        loops = [("WinINet loop %d KiB (Wine)" % (size >> 10), [wine.WINE, LOOP, seq_url, wout, str(size)],
                  prefix.env, "received:") for size in LOOP_SIZES]
        cases = loops + [
            ("qbtool sequential (Wine)", qb + [seq_url, wout, "--time-limit", "0"], prefix.env,
             "status: Complete"),
            ("qbtool segmented x1 (Wine)", qb + [seg_url, wout, "--time-limit", "0",
                                                  "--connections", "1"], prefix.env,
             "status: Complete"),
            ("qbtool segmented x5 (Wine)", qb + [seg_url, wout, "--time-limit", "0",
                                                  "--connections", "5"] + PACKAGE, prefix.env,
             "status: Complete"),
            ("curl", ["curl", "-s", "-o", out, seq_url], None, None),
            ("aria2c -x1", aria2c(1, work, seg_url), None, None),
            ("aria2c -x5", aria2c(5, work, seg_url), None, None),
        ]
        times, peaks = rounds(cases, out, digest)
        x5 = next(argv for name, argv, _, _ in cases if name == "qbtool segmented x5 (Wine)")
        opened = connections_opened(seg, x5, prefix.env, out)
        median = {name: statistics.median(t) for name, t in times.items()}
        floor_name = min((name for name, _, _, _ in loops), key=lambda n: median[n])
        floor = median[floor_name]
        print("download of %d MiB from nginx on loopback, %d interleaved rounds" % (SIZE // MB, RUNS))
        print("%-28s %9s %9s %9s %10s %9s" % ("tool", "best s", "median s", "MiB/s", "vs floor",
                                              "peak MiB"))
        for name, _, _, _ in cases:
            print("%-28s %9.3f %9.3f %9.1f %9.0f%% %9.1f" % (
                name, min(times[name]), median[name], SIZE / MB / median[name],
                100 * median[name] / floor, peaks[name] / 1024))
        print("(by the median; floor: %s; peak: resident set of the program)" % floor_name)
        print("qbtool segmented x5 opened %d TCP connection(s) for its 5 slots (target at most 5)" % opened)
        for name, target in (("qbtool sequential (Wine)", 1.15), ("qbtool segmented x1 (Wine)", 1.15),
                             ("qbtool segmented x5 (Wine)", 1.3)):
            print("%s: %.2fx the floor (target at most %.2fx), %.2fx curl, %.2fx aria2c -x1, "
                  "%.2fx aria2c -x5" % (name, median[name] / floor, target, median[name] / median["curl"],
                                        median[name] / median["aria2c -x1"],
                                        median[name] / median["aria2c -x5"]))

        # A server that caps every connection: more connections, more speed.
        capped = NginxServer(workers=4, limit_rate=CAP).start()
        try:
            cap_size = min(SIZE, 200 * MB)
            cap_url, cap_digest = capped.add_large_file("big.bin", cap_size, seed=7)
            cap_cases = [
                ("qbtool x1, capped", qb + [cap_url, wout, "--time-limit", "0", "--connections", "1"],
                 prefix.env, "status: Complete"),
                ("qbtool x5, capped", qb + [cap_url, wout, "--time-limit", "0", "--connections", "5"] + PACKAGE,
                 prefix.env, "status: Complete"),
                ("aria2c -x5, capped", aria2c(5, work, cap_url), None, None),
            ]
            cap_times, _ = rounds(cap_cases, out, cap_digest)
            cap_opened = connections_opened(capped, cap_cases[1][1], prefix.env, out)
        finally:
            capped.stop()
        cap = {name: statistics.median(t) for name, t in cap_times.items()}
        print("capped server (limit_rate %s per connection), %d MiB, medians:" % (CAP, cap_size // MB))
        for name, seconds in cap.items():
            print("%-28s %9.3f s %9.1f MiB/s" % (name, seconds, cap_size / MB / seconds))
        print("qbtool x5, capped opened %d TCP connection(s) for its 5 slots (target at most 5)" % cap_opened)
        print("x5 is %.2fx as fast as x1 (target at least 3.5x); aria2c -x5 takes %.2fx the time "
              "of qbtool x5 (target at least 1.0x)" % (cap["qbtool x1, capped"] / cap["qbtool x5, capped"],
                                                        cap["aria2c -x5, capped"] / cap["qbtool x5, capped"]))

        if os.environ.get("QB_BENCH_SEARCH", "1") == "0":
            return
        # Largest file that completes inside the 5000 ms limit.
        for connections in (1, 5):
            def completes(size):
                path = seg.path("sparse.bin")
                with open(path, "wb") as f:
                    f.truncate(size)
                if os.path.exists(out):
                    os.remove(out)
                _, ok, _, _ = timed(qb + [seg.url("sparse.bin"), wout, "--connections", str(connections)],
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
