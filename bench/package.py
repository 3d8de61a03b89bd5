#!/usr/bin/python3
"""Package benchmarks: qbtool md5 against openssl and md5sum on a large file,
qbtool unzip against bsdtar and unzip on a large mixed archive; natively and
the Windows build under Wine, where the unpack is also held against its
floor, writefloor.exe: the same files made with nothing but CreateFileW,
WriteFile, SetFileTime and CloseHandle. Tools run in interleaved rounds;
the tables give the wall time's median, minimum and maximum, the ratio to
the best peer and the peak memory (maximum resident set) of each tool, and
the ratios the updater answers for, flagged beyond their targets: its
digest under Wine against md5sum (at most 1.3x), its unpack under Wine
against the floor (at most 1.5x).

Inputs are made once under $QB_BENCH_DIR (default /tmp/qb-bench-package).
Environment: BUILD_DIR, QB_BENCH_RUNS (default 7), QB_BENCH_MB (default 256).
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from tests.harness.builds import build_dir
from tests.harness import wine
from bench.benchlib import rounds

BUILD = build_dir()
WORK = os.environ.get("QB_BENCH_DIR", "/tmp/qb-bench-package")
RUNS = rounds.ROUNDS
DIGEST_TARGET = 1.3  # qbtool.exe md5 under Wine against md5sum
UNPACK_TARGET = 1.5  # qbtool.exe unzip under Wine against writefloor.exe
MB = int(os.environ.get("QB_BENCH_MB", "256"))
NATIVE = os.path.join(BUILD, "native", "qbtool")
WINDOWS = os.path.join(BUILD, "win32", "qbtool.exe")
FLOOR = os.path.join(BUILD, "win32", "tests", "wintools", "writefloor.exe")
FILETIME_UNIX_EPOCH = 116444736000000000


def measure(argv, env=None, before=None):
    """Wall time and peak RSS (KiB) of one run; |before| runs untimed first.
    GNU time reports the peak: a child forked from this Python would start
    with the interpreter's own resident set."""
    if before:
        before()
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, *argv], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv[0], r.stderr.decode(errors="replace")))
        return wall, int(peak.read().split()[-1])


def interleaved(cases):
    """{name: (argv, env, before)} -> {name: ([wall of each round], peak RSS)},
    the tools taking turns round by round (rounds.interleaved)."""
    runs = rounds.interleaved({name: (lambda c=case: measure(*c))
                               for name, case in cases.items()})
    return {name: ([w for w, _ in r], max(m for _, m in r)) for name, r in runs.items()}


def write_listing(archive, path):
    """What writefloor.exe makes: the archive's folders and files, sizes and
    times, in archive order."""
    import calendar
    import zipfile
    with zipfile.ZipFile(archive) as z, open(path, "w", encoding="utf-8") as out:
        for i in z.infolist():
            if i.is_dir():
                out.write("D\t%s\n" % i.filename)
                continue
            seconds = calendar.timegm(i.date_time + (0, 0, 0))
            out.write("F\t%d\t%d\t%s\n" % (i.file_size, FILETIME_UNIX_EPOCH + seconds * 10000000,
                                            i.filename))


def make_big_file(path, mb):
    if os.path.exists(path) and os.path.getsize(path) == mb << 20:
        return
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(os.urandom(1 << 20))


def make_archive(path):
    """Many small files (deflated), a few large: random (stored), text and
    binary-ish (deflated); over 200 MiB packed, about 300 MiB unpacked."""
    if os.path.exists(path):
        return
    src = os.path.join(WORK, "tree")
    shutil.rmtree(src, ignore_errors=True)
    rng = random.Random(7)
    words = [("w%d" % i).encode() for i in range(5000)]
    total_small = 0
    for i in range(6000):
        d = os.path.join(src, "res", "d%02d" % (i % 60))
        os.makedirs(d, exist_ok=True)
        n = rng.randint(2000, 30000)
        data = b" ".join(rng.choice(words) for _ in range(n // 5))[:n]
        with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
            f.write(data)
        total_small += len(data)
    os.makedirs(os.path.join(src, "big"), exist_ok=True)
    with open(os.path.join(src, "big", "random.bin"), "wb") as f:
        f.write(os.urandom(165 << 20))
    with open(os.path.join(src, "big", "log.txt"), "wb") as f:
        for i in range(700000):
            f.write(b"%08d INFO request %d served in %d ms\n" % (i, rng.randint(0, 99999), i % 97))
    with open(os.path.join(src, "big", "table.dat"), "wb") as f:
        for i in range(40 << 14):
            f.write(bytes((i + k * 3) & 0xFF for k in range(64)))
    subprocess.run(["zip", "-q", "-r", "-n", ".bin", path, "."], cwd=src, check=True)
    shutil.rmtree(src)


def fresh_dir(path):
    def reset():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return reset


def table(report, title, rows, peers):
    """rows: interleaved()'s result. The ratio is the best peer's median
    time over the tool's: 1.00 or more is as fast as the best."""
    report.note("\n%s" % title)
    best = min(rounds.median(rows[p][0]) for p in peers if p in rows)
    report.table(["tool"] + [h + " s" for h in rounds.SPREAD_HEADER] + ["best/this", "peak MiB"],
                 [[name] + rounds.spread(walls) + ["%.2f" % (best / rounds.median(walls)),
                                                   "%.1f" % (rss / 1024.0)]
                  for name, (walls, rss) in rows.items()])


def ratio(rows, name, base):
    return rounds.median(rows[name][0]) / rounds.median(rows[base][0])


def main():
    os.makedirs(WORK, exist_ok=True)
    for exe in (NATIVE, WINDOWS, FLOOR):
        if not os.path.exists(exe):
            print("missing %s: run scripts/build" % exe)
            return 1
    big = os.path.join(WORK, "big-%dmb.bin" % MB)
    make_big_file(big, MB)
    archive = os.path.join(WORK, "mixed-v3.zip")
    make_archive(archive)
    listing = os.path.join(WORK, "mixed-v3.listing")
    write_listing(archive, listing)
    report = rounds.Report("md5 and unzip, file %d MiB, archive %.0f MiB packed"
                           % (MB, os.path.getsize(archive) / 1048576.0))

    prefix = wine.WinePrefix()
    try:
        win = prefix.windows_path
        rows = interleaved({
            "qbtool md5": ([NATIVE, "md5", big], None, None),
            "openssl dgst -md5": (["openssl", "dgst", "-md5", big], None, None),
            "md5sum": (["md5sum", big], None, None),
            "qbtool.exe md5 (Wine)": ([wine.WINE, WINDOWS, "md5", win(big)], prefix.env, None),
        })
        table(report, "MD5 of %d MiB" % MB, rows, ["openssl dgst -md5", "md5sum"])
        report.ratio("qbtool.exe md5 (Wine) / md5sum", ratio(rows, "qbtool.exe md5 (Wine)",
                                                             "md5sum"), DIGEST_TARGET)

        out = os.path.join(WORK, "out")
        fresh = fresh_dir(out)
        rows = interleaved({
            "qbtool unzip": ([NATIVE, "unzip", archive, out], None, fresh),
            "bsdtar -xf": (["bsdtar", "-xf", archive, "-C", out], None, fresh),
            "unzip -q": (["unzip", "-q", "-o", archive, "-d", out], None, fresh),
            "qbtool.exe unzip (Wine)": ([wine.WINE, WINDOWS, "unzip", win(archive), win(out)],
                                        prefix.env, fresh),
            "writefloor.exe (Wine)": ([wine.WINE, FLOOR, win(listing), win(out)], prefix.env,
                                      fresh),
        })
        table(report, "Unpack %s" % os.path.basename(archive), rows, ["bsdtar -xf", "unzip -q"])
        report.ratio("qbtool.exe unzip (Wine) / writefloor.exe (Wine)",
                     ratio(rows, "qbtool.exe unzip (Wine)", "writefloor.exe (Wine)"),
                     UNPACK_TARGET)
        shutil.rmtree(out, ignore_errors=True)
    finally:
        prefix.close()
        wine.drop_template()
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
