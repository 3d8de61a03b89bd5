#!/usr/bin/python3
"""FTP and Metalink download speed of the engine (qbtool.exe under Wine)
against curl and aria2c on the same loopback servers.

    scripts/bench ftp_metalink       (300 MB; QB_BENCH_MB overrides)
    python3 -m bench.ftp_metalink --mb N   (from the root)

FTP: vsftpd, the engine with 1 and 5 connections, curl, aria2c -x1 and -x5.
Metalink: a document with 3 HTTP mirrors (three nginx servers), the engine
with 3 connections against aria2c on the same document. Every run's file is
checked against the source's MD5; a table of seconds and MB/s is printed.
Each run is repeated QB_BENCH_RUNS times (default 7); the table shows the
best, the median and the worst. QB_BENCH_QBTOOL names another qbtool.exe to measure (an
earlier build). Needs the Windows build (scripts/build)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


from tests.harness.builds import build_dir
from tests.servers.common import md5_of_file as md5
from tests.servers.http_server import HttpTestServer
from tests.servers.nginx import NginxServer
from tests.servers.vsftpd import Vsftpd
from tests.harness.wine import WinePrefix
from bench.benchlib import rounds

BUILD = build_dir()
QBTOOL = os.environ.get("QB_BENCH_QBTOOL") or os.path.join(BUILD, "win32", "qbtool.exe")


def timed(argv, **kwargs):
    start = time.monotonic()
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, **kwargs)
    return time.monotonic() - start, r


def metalink_document(urls):
    lines = "".join('        <url type="http">%s</url>\n' % u for u in urls)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<metalink version="3.0" xmlns="http://www.metalinker.org/">\n  <files>\n'
            '    <file name="big.bin">\n      <resources>\n%s      </resources>\n'
            '    </file>\n  </files>\n</metalink>\n' % lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=int(os.environ.get("QB_BENCH_MB", "300")))
    args = ap.parse_args()
    size = args.mb * 1024 * 1024
    if not os.path.exists(QBTOOL):
        sys.exit("build the Windows tree first (scripts/build)")
    work = tempfile.mkdtemp(prefix="qb-bench-ftpml-")
    rows = []
    servers = []
    try:
        ftp = Vsftpd().start()
        servers.append(ftp)
        ftp_url, digest = ftp.add_large_file("big.bin", size)
        mirrors = [NginxServer(tls=False).start() for _ in range(3)]
        servers += mirrors
        mirror_urls = [m.add_large_file("big.bin", size)[0] for m in mirrors]
        doc_server = HttpTestServer().start()
        servers.append(doc_server)
        doc = metalink_document(mirror_urls)
        doc_url = doc_server.route("/big.metalink", body=doc, content_type="application/metalink+xml")
        doc_file = os.path.join(work, "big.metalink")
        with open(doc_file, "w") as f:
            f.write(doc)

        runs = rounds.ROUNDS
        results = {}

        def check(name, seconds, path, ok):
            good = ok and os.path.exists(path) and md5(path) == digest
            results.setdefault(name, []).append(seconds if good else None)
            if os.path.exists(path):
                os.remove(path)

        with WinePrefix() as prefix:
            # One run first, so that no timed run pays for starting the prefix.
            subprocess.run(["wine", QBTOOL, "help"], env=prefix.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

            def engine(name, url, connections):
                out = os.path.join(work, "engine.bin")
                seconds, r = timed(["wine", QBTOOL, "download", url, prefix.windows_path(out),
                                    "--connections", str(connections), "--time-limit", "0"],
                                   env=prefix.env, timeout=600)
                prefix.clear_url_cache()
                check(name, seconds, out, r.returncode == 0)
            for _ in range(runs):
                engine("engine FTP, 1 connection", ftp_url, 1)
                engine("engine FTP, 5 connections", ftp_url, 5)
                engine("engine Metalink, 3 mirrors, 3 connections", doc_url, 3)

        for _ in range(runs):
            out = os.path.join(work, "curl.bin")
            seconds, r = timed(["curl", "-s", "-o", out, ftp_url], timeout=600)
            check("curl FTP", seconds, out, r.returncode == 0)
            for x in (1, 5):
                seconds, r = timed(["aria2c", "-q", "-x%d" % x, "-s%d" % x, "--file-allocation=none",
                                    "--allow-overwrite=true", "-d", work, "-o", "aria.bin", ftp_url],
                                   timeout=600)
                check("aria2c FTP -x%d" % x, seconds, os.path.join(work, "aria.bin"),
                      r.returncode == 0)
            # The document names the file: aria2c saves it as big.bin.
            seconds, r = timed(["aria2c", "-q", "-x3", "-s3", "--file-allocation=none",
                                "--allow-overwrite=true", "-d", work, "-M", doc_file], timeout=600)
            check("aria2c Metalink, 3 mirrors -x3 -s3", seconds, os.path.join(work, "big.bin"),
                  r.returncode == 0)
        for name, times in results.items():
            good = [t for t in times if t is not None]
            if len(good) == len(times):
                rows.append((name, min(good), rounds.median(good), max(good),
                             size / min(good) / 1e6, "ok"))
            else:
                rows.append((name, 0.0, 0.0, 0.0, 0.0, "FAILED"))
    finally:
        for s in servers:
            try:
                s.stop()
            except Exception:
                pass
        shutil.rmtree(work, ignore_errors=True)

    report = rounds.Report("FTP and Metalink downloads, %d MiB on loopback" % args.mb, runs)
    report.table(["run", "best s", "median s", "worst s", "best MB/s", "file"],
                 [[name, "%.2f" % best, "%.2f" % median, "%.2f" % worst, "%.1f" % rate, state]
                  for name, best, median, worst, rate, state in rows])
    return 0 if rows and all(r[5] == "ok" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
