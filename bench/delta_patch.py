#!/usr/bin/python3
"""Per-file patches: what a few-kilobyte change inside a 16 MB file costs
as tools/publish's patch, against zstd --patch-from -19 --long on that file
alone (target: at most 1.1x), bsdiff and xdelta3; and how long applying it
takes with the updater's decoder under Wine (qbtool.exe patch) against
native `zstd -d --patch-from` (target: at most 2x, with Wine's own start
and end, an empty Windows program, measured apart and taken off: the
updater pays them once per run), and the peak memory of each. Tools run in interleaved rounds; medians, with min and max.

Environment: BUILD_DIR, QB_BENCH_RUNS (default 7).
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from builds import build_dir  # noqa: E402
import file_patch  # noqa: E402
import wine  # noqa: E402

BUILD = build_dir()
RUNS = int(os.environ.get("QB_BENCH_RUNS", "7"))
WINDOWS = os.path.join(BUILD, "win32", "qbtool.exe")
EMPTY = os.path.join(BUILD, "win32", "tests", "app", "plain_probe.exe")


def measure(argv, env=None, before=None):
    """Wall time and peak RSS (KiB) of one run."""
    if before:
        before()
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, *argv], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv, r.stderr.decode(errors="replace")))
        return wall, int(peak.read().split()[-1])


def interleaved(cases):
    """{name: (argv, env, before)} -> {name: ([walls], peak RSS)}."""
    for argv, env, before in cases.values():
        measure(argv, env, before)  # warm-up: page cache, Wine's DLLs
    runs = {name: [] for name in cases}
    for _ in range(RUNS):
        for name, (argv, env, before) in cases.items():
            runs[name].append(measure(argv, env, before))
    return {name: ([w for w, _ in r], max(m for _, m in r)) for name, r in runs.items()}


def size_of(argv, out):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.getsize(out)


def main():
    for tool in ("zstd", "bsdiff", "xdelta3"):
        if not shutil.which(tool):
            sys.exit("bench delta_patch: %s is missing (scripts/setup installs it)" % tool)
    work = tempfile.mkdtemp(prefix="qb-bench-delta-")
    prefix = wine.WinePrefix()
    try:
        rng = random.Random(7)
        old = os.path.join(work, "old.bin")
        new = os.path.join(work, "new.bin")
        base = rng.randbytes(16 << 20)
        with open(old, "wb") as f:
            f.write(base)
        with open(new, "wb") as f:  # a 4 KiB change in the middle
            f.write(base[:8 << 20] + rng.randbytes(4096) + base[(8 << 20) + 4096:])

        with open(new, "rb") as f:
            ours = file_patch.make_patch("large0.bin", base, f.read())
        patch = os.path.join(work, "patch.zst")
        with open(patch, "wb") as f:
            f.write(ours.data)
        sizes = {
            "tools/publish (file_patch)": len(ours.data),
            "zstd --patch-from -19 --long": size_of(
                ["zstd", "-q", "-f", "-19", "--long", "--patch-from=" + old, new, "-o",
                 os.path.join(work, "z.zst")], os.path.join(work, "z.zst")),
            "bsdiff": size_of(["bsdiff", old, new, os.path.join(work, "b.diff")],
                              os.path.join(work, "b.diff")),
            "xdelta3 -9": size_of(["xdelta3", "-9", "-f", "-e", "-s", old, new,
                                   os.path.join(work, "x.vcdiff")], os.path.join(work, "x.vcdiff")),
        }
        print("A 4 KiB change inside a 16 MiB file: patch bytes")
        print("| tool | bytes | vs zstd alone |")
        print("|---|---|---|")
        zstd_alone = sizes["zstd --patch-from -19 --long"]
        for name, n in sizes.items():
            print("| %s | %d | %.2fx |" % (name, n, n / zstd_alone))
        size_ratio = sizes["tools/publish (file_patch)"] / zstd_alone

        out = os.path.join(work, "out.bin")
        win = prefix.windows_path

        def fresh():
            if os.path.exists(out):
                os.remove(out)

        results = interleaved({
            "qbtool.exe patch (Wine)": ([wine.WINE, WINDOWS, "patch", win(old), win(patch), win(out),
                                         str(ours.result_size)], prefix.env, fresh),
            "empty program (Wine)": ([wine.WINE, EMPTY], prefix.env, None),
            "zstd -d --patch-from (native)": (["zstd", "-q", "-d", "-f", "--long=27",
                                               "--patch-from=" + old, patch, "-o", out], None, fresh),
        })
        with open(out, "rb") as f, open(new, "rb") as g:
            if f.read() != g.read():
                raise RuntimeError("the applied patch does not give the new file")
        print()
        print("Applying it (%d rounds): seconds" % RUNS)
        print("| tool | median | min | max | peak RSS MiB |")
        print("|---|---|---|---|---|")
        for name, (walls, peak) in results.items():
            print("| %s | %.3f | %.3f | %.3f | %.0f |" % (name, statistics.median(walls), min(walls),
                                                        max(walls), peak / 1024))
        # The updater starts once per run, whatever number of patches it
        # applies, so Wine's own start and end are taken off for the target.
        wine_apply = (statistics.median(results["qbtool.exe patch (Wine)"][0]) -
                      statistics.median(results["empty program (Wine)"][0]))
        native_apply = statistics.median(results["zstd -d --patch-from (native)"][0])
        print("with Wine's start and end: %.2fx native zstd" % (
            statistics.median(results["qbtool.exe patch (Wine)"][0]) / native_apply))
        apply_ratio = wine_apply / native_apply
        failed = False
        for name, ratio, target in (("patch size against zstd alone", size_ratio, 1.1),
                                    ("apply under Wine (less Wine's start) against native zstd", apply_ratio, 2.0)):
            flag = "" if ratio <= target else "  <-- OVER TARGET"
            failed |= ratio > target
            print("%s: %.2fx (target %.1fx)%s" % (name, ratio, target, flag))
        return 1 if failed else 0
    finally:
        prefix.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
