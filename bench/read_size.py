#!/usr/bin/python3
"""Read size under Wine: the bare WinINet read loop (tests/download/
inet_read_loop) at read sizes from 32 KiB to 4 MiB over HTTP and HTTPS
(nginx) and FTP (vsftpd), and `qbtool.exe download` over HTTP with 1 and 5
connections, FTP and HTTPS beside it. Rounds are interleaved (every case once
per round), so a change in the machine's load weighs on all alike; the table
shows medians.

    scripts/bench read_size       QB_BENCH_MB (default 300), QB_BENCH_RUNS (7)
    QB_BENCH_SIZES=65536,1048576  the read sizes of the loop
    QB_BENCH_ENGINES=old=/path/qbtool.exe,new=build/win32/qbtool.exe
                                  engine builds to compare (default: this
                                  tree's qbtool.exe, labelled "engine")

Needs the Windows build (scripts/build)."""
import os
import subprocess
import sys
import tempfile
import time
import shutil


from tests.harness.builds import build_dir
from tests.servers.common import file_cache  # noqa: F401
from tests.servers.nginx import NginxServer
from tests.servers.tls_ca import TestCA
from tests.servers.vsftpd import Vsftpd
from tests.harness import wine
from bench.benchlib import rounds

BUILD = build_dir()
LOOP = os.path.join(BUILD, "win32", "tests", "download", "inet_read_loop.exe")
ADDCA = os.path.join(BUILD, "win32", "tests", "wintools", "addca.exe")
MB = 1 << 20
SIZE = int(os.environ.get("QB_BENCH_MB", "300")) * MB
RUNS = rounds.ROUNDS
SIZES = [int(s) for s in os.environ.get(
    "QB_BENCH_SIZES", ",".join(str(k << 10) for k in (32, 64, 128, 256, 512, 1024, 2048, 4096))).split(",")]


def engines():
    engines = os.environ.get("QB_BENCH_ENGINES")
    if not engines:
        return [("engine", os.path.join(BUILD, "win32", "qbtool.exe"))]
    return [tuple(item.split("=", 1)) for item in engines.split(",")]


def run(argv, env, expect):
    start = time.monotonic()
    r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
    elapsed = time.monotonic() - start
    text = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    if r.returncode != 0 or expect not in text:
        sys.exit("%s failed:\n%s" % (" ".join(argv), text))
    return elapsed


def main():
    for p in [LOOP, ADDCA] + [path for _, path in engines()]:
        if not os.path.exists(p):
            sys.exit("missing %s: run scripts/build first" % p)
    work = tempfile.mkdtemp(prefix="qb-bench-rs-")
    servers = []
    prefix = wine.WinePrefix()
    try:
        ca = TestCA.create(os.path.join(work, "ca"))
        r = prefix.run(ADDCA, prefix.windows_path(ca.ca_pem), capture_output=True, timeout=120)
        if r.returncode != 0:
            sys.exit("addca failed")
        nginx = NginxServer(tls=ca, workers=4).start()
        ftp = Vsftpd().start()
        servers += [nginx, ftp]
        http_url, digest = nginx.add_large_file("big.bin", SIZE, seed=7)
        https_url = nginx.https_url("big.bin")
        ftp_url, _ = ftp.add_large_file("big.bin", SIZE, seed=7)
        out = os.path.join(work, "out.bin")
        wout = prefix.windows_path(out)
        cases = []
        for scheme, url in (("HTTP", http_url), ("HTTPS", https_url), ("FTP", ftp_url)):
            for size in SIZES:
                cases.append(("loop %s %d KiB" % (scheme, size >> 10),
                              [wine.WINE, LOOP, url, wout, str(size)], "received: %d" % SIZE))
        for label, qbtool in engines():
            for scheme, url, connections in (("HTTP", http_url, 1), ("HTTP", http_url, 5),
                                             ("HTTPS", https_url, 1), ("FTP", ftp_url, 1)):
                cases.append(("%s %s x%d" % (label, scheme, connections),
                              [wine.WINE, qbtool, "download", url, wout, "--time-limit", "0",
                               "--connections", str(connections)], "status: Complete"))
        run([wine.WINE, LOOP, http_url, wout], prefix.env, "received:")  # warm the prefix
        times = {name: [] for name, _, _ in cases}
        for _ in range(RUNS):
            for name, argv, expect in cases:
                if os.path.exists(out):
                    os.remove(out)
                times[name].append(run(argv, prefix.env, expect))
                prefix.clear_url_cache()
                if os.path.getsize(out) != SIZE:
                    sys.exit("%s: %d bytes, not %d" % (name, os.path.getsize(out), SIZE))
        report = rounds.Report("read size under Wine, %d MiB on loopback" % (SIZE // MB), RUNS)
        report.table(["case"] + [h + " s" for h in rounds.SPREAD_HEADER] + ["MiB/s"],
                     [[name] + rounds.spread(times[name])
                      + ["%.1f" % (SIZE / MB / rounds.median(times[name]))]
                      for name, _, _ in cases])
        del digest
    finally:
        for s in servers:
            s.stop()
        prefix.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
