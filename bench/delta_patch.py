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
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from benchlib.rounds import Report, median, spread  # noqa: E402
from builds import build_dir  # noqa: E402
import file_patch  # noqa: E402
from package import interleaved  # noqa: E402
import wine  # noqa: E402

BUILD = build_dir()
WINDOWS = os.path.join(BUILD, "win32", "qbtool.exe")
EMPTY = os.path.join(BUILD, "win32", "tests", "util", "plain_probe.exe")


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
        report = Report("delta patches")
        report.note("A 4 KiB change inside a 16 MiB file: patch bytes")
        zstd_alone = sizes["zstd --patch-from -19 --long"]
        report.table(["tool", "bytes", "vs zstd alone"],
                     [[name, n, "%.2fx" % (n / zstd_alone)] for name, n in sizes.items()])
        report.ratio("patch size against zstd alone",
                     sizes["tools/publish (file_patch)"] / zstd_alone, 1.1)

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
        report.note("Applying it: seconds")
        report.table(["tool", "median", "min", "max", "peak RSS MiB"],
                     [[name] + spread(walls) + ["%.0f" % (peak / 1024)]
                      for name, (walls, peak) in results.items()])
        # The updater starts once per run, whatever number of patches it
        # applies, so Wine's own start and end are taken off for the target.
        wine_apply = (median(results["qbtool.exe patch (Wine)"][0]) -
                      median(results["empty program (Wine)"][0]))
        native_apply = median(results["zstd -d --patch-from (native)"][0])
        report.note("with Wine's start and end: %.2fx native zstd" % (
            median(results["qbtool.exe patch (Wine)"][0]) / native_apply))
        report.ratio("apply under Wine (less Wine's start) against native zstd",
                     wine_apply / native_apply, 2.0)
        return report.finish()
    finally:
        prefix.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
