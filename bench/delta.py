#!/usr/bin/python3
"""Binary deltas on the benchmark release (bench/update_run.py's content,
about 60 MB in 303 files), published by tools/publish --delta without a new
main executable, so that a delta holds the change alone: (a) a 4 KiB change
inside a 16 MiB file, as the delta package's bytes against zstd
--patch-from -19 --long for that file alone (target at most 1.1x); (b) 10 %
of the files (30, drawn with a fixed seed) each changed by a 1 KiB edit, as
the delta package's bytes against the sum of per-file zstd patches (target
at most 1.2x); bsdiff and xdelta3 -9 on the same files in the same tables.
(c) Applying (a)'s patch with the updater's own apply (qbtool.exe patch runs
delta/file_apply: the base read with writers kept out and its SHA-256 beside
the decode, the result's SHA-256 beside its write) under Wine against native
`zstd -d --patch-from` (target at most 2x; the program's own start and end
under Wine, qbtool.exe --version, measured apart and taken off: the updater
pays them once per run, whatever it applies; Wine's own, an empty program,
beside it), with bspatch and xdelta3 -d beside it, and the peak memory of
each. Tools run in interleaved rounds;
medians, with min and max.

Environment: BUILD_DIR, QB_BENCH_RUNS (default 7).
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

from bench.benchlib.rounds import Report, median, spread
from bench.package import interleaved
from bench.update_run import make_content
from tests.harness import wine
from tests.harness.builds import build_dir

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = build_dir()
WINDOWS = os.path.join(BUILD, "win32", "qbtool.exe")
EMPTY = os.path.join(BUILD, "win32", "tests", "util", "plain_probe.exe")
PUBLISH = os.path.join(ROOT, "tools", "publish")
BASE, RELEASE = "2.0.0.0", "2.1.0.0"
LARGE = "large0.bin"


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def peer_patches(old, new, work):
    """{tool: bytes of its patch from old to new}."""
    out = os.path.join(work, "peer")
    made = {}
    for tool, argv in (
            ("zstd --patch-from -19 --long", ["zstd", "-q", "-f", "-19", "--long",
                                              "--patch-from=" + old, new, "-o", out]),
            ("bsdiff", ["bsdiff", old, new, out]),
            ("xdelta3 -9", ["xdelta3", "-9", "-f", "-e", "-s", old, new, out])):
        run(argv)
        made[tool] = os.path.getsize(out)
    return made


def delta_package(base_tree, tree, work):
    """(delta bytes, full bytes, [names in the delta]) of the release `tree`
    published over `base_tree`."""
    store = os.path.join(work, "store")
    shutil.rmtree(store, ignore_errors=True)
    for version, src, extra in ((BASE, base_tree, []), (RELEASE, tree, ["--delta"])):
        run([sys.executable, PUBLISH, src, "--store", store, "--channel", "home", "--version",
             version, "--base-url", "http://127.0.0.1:9", *extra])
    release = os.path.join(store, "home", RELEASE)
    delta = os.path.join(release, "delta", BASE, "quorbin-%s-from-%s.zip" % (RELEASE, BASE))
    with zipfile.ZipFile(delta) as z:
        names = z.namelist()
    return (os.path.getsize(delta), os.path.getsize(os.path.join(release, "quorbin-%s.zip" % RELEASE)),
            names)


def index_fields(old, new):
    """The sizes and SHA-256 of an index line, as qbtool patch takes them."""
    fields = []
    for path in (old, new):
        with open(path, "rb") as f:
            data = f.read()
        fields += [str(len(data)), hashlib.sha256(data).hexdigest()]
    return fields


def edit(path, rng, at, length):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(rng.randbytes(length))


def size_table(report, title, ours, peers, full):
    zstd_alone = peers["zstd --patch-from -19 --long"]
    report.note(title)
    rows = [["tools/publish --delta (the delta package)", ours, "%.2fx" % (ours / zstd_alone),
             "%.3f%%" % (100.0 * ours / full)]]
    rows += [[tool, n, "%.2fx" % (n / zstd_alone), "%.3f%%" % (100.0 * n / full)]
             for tool, n in peers.items()]
    report.table(["tool", "bytes", "vs zstd", "of the full package"], rows)
    return ours / zstd_alone


def one_large_change(report, base_tree, work, rng):
    """(a); returns the paths (old, new) and the delta's patch entry."""
    tree = os.path.join(work, "tree-a")
    shutil.copytree(base_tree, tree)
    edit(os.path.join(tree, LARGE), rng, 8 << 20, 4096)
    ours, full, names = delta_package(base_tree, tree, work)
    if names != [".qbdelta/index", ".qbdelta/0.zst"]:
        raise RuntimeError("the delta is not one patch: %s" % names)
    old, new = os.path.join(base_tree, LARGE), os.path.join(tree, LARGE)
    ratio = size_table(report, "(a) A 4 KiB change inside the 16 MiB %s: bytes" % LARGE, ours,
                       peer_patches(old, new, work), full)
    report.ratio("(a) delta package against zstd for that file alone", ratio, 1.1)
    patch = os.path.join(work, "patch.zst")
    store_delta = os.path.join(work, "store", "home", RELEASE, "delta", BASE,
                               "quorbin-%s-from-%s.zip" % (RELEASE, BASE))
    with zipfile.ZipFile(store_delta) as z, open(patch, "wb") as f:
        f.write(z.read(".qbdelta/0.zst"))
    return old, new, patch


def many_small_changes(report, base_tree, work, rng):
    """(b): 10 % of the files, each with a 1 KiB edit at a random place."""
    tree = os.path.join(work, "tree-b")
    shutil.copytree(base_tree, tree)
    files = sorted(os.path.relpath(os.path.join(d, f), tree)
                   for d, _, fs in os.walk(tree) for f in fs)
    chosen = rng.sample(files, len(files) // 10)
    for name in chosen:
        path = os.path.join(tree, name)
        edit(path, rng, rng.randrange(os.path.getsize(path) - 1024), 1024)
    ours, full, names = delta_package(base_tree, tree, work)
    patches = sum(n.startswith(".qbdelta/") and n.endswith(".zst") for n in names)
    peers = {}
    for name in chosen:
        for tool, n in peer_patches(os.path.join(base_tree, name), os.path.join(tree, name),
                                    work).items():
            peers[tool] = peers.get(tool, 0) + n
    ratio = size_table(report, "(b) %d of %d files changed by a 1 KiB edit each (%d of them as "
                       "patches, the others whole): bytes, the peers' as the sum of per-file "
                       "patches" % (len(chosen), len(files), patches), ours, peers, full)
    report.ratio("(b) delta package against the sum of per-file zstd patches", ratio, 1.2)


def apply_times(report, old, new, patch, work, prefix):
    """(c)"""
    out = os.path.join(work, "out.bin")
    bsdiff_patch = os.path.join(work, "b.diff")
    xdelta_patch = os.path.join(work, "x.vcdiff")
    run(["bsdiff", old, new, bsdiff_patch])
    run(["xdelta3", "-9", "-f", "-e", "-s", old, new, xdelta_patch])
    win = prefix.windows_path

    def fresh():
        if os.path.exists(out):
            os.remove(out)

    results = interleaved({
        "qbtool.exe patch (Wine)": ([wine.WINE, WINDOWS, "patch", win(old), win(patch), win(out),
                                     *index_fields(old, new)], prefix.env, fresh),
        "qbtool.exe --version (Wine)": ([wine.WINE, WINDOWS, "--version"], prefix.env, None),
        "empty program (Wine)": ([wine.WINE, EMPTY], prefix.env, None),
        "zstd -d --patch-from (native)": (["zstd", "-q", "-d", "-f", "--long=27",
                                           "--patch-from=" + old, patch, "-o", out], None, fresh),
        "bspatch (native)": (["bspatch", old, out, bsdiff_patch], None, fresh),
        "xdelta3 -d (native)": (["xdelta3", "-d", "-f", "-s", old, xdelta_patch, out], None,
                                fresh),
    })
    with open(out, "rb") as f, open(new, "rb") as g:
        if f.read() != g.read():
            raise RuntimeError("the applied patch does not give the new file")
    report.note("(c) Applying (a)'s patch: seconds")
    report.table(["tool", "median", "min", "max", "peak RSS MiB"],
                 [[name] + spread(walls) + ["%.0f" % (peak / 1024)]
                  for name, (walls, peak) in results.items()])
    wine_apply = (median(results["qbtool.exe patch (Wine)"][0]) -
                  median(results["qbtool.exe --version (Wine)"][0]))
    native_apply = median(results["zstd -d --patch-from (native)"][0])
    patch_wall = median(results["qbtool.exe patch (Wine)"][0])
    report.note("with the program's start and end: %.2fx native zstd; less only Wine's own (an "
                "empty program): %.2fx; the updater's peak memory during the apply (qbtool.exe "
                "patch under Wine): %.0f MiB" % (
                    patch_wall / native_apply,
                    (patch_wall - median(results["empty program (Wine)"][0])) / native_apply,
                    results["qbtool.exe patch (Wine)"][1] / 1024))
    report.ratio("(c) apply under Wine (less the program's start under Wine) against native zstd",
                 wine_apply / native_apply, 2.0)


def main():
    for tool in ("zstd", "bsdiff", "bspatch", "xdelta3"):
        if not shutil.which(tool):
            sys.exit("bench delta: %s is missing (scripts/setup installs it)" % tool)
    work = tempfile.mkdtemp(prefix="qb-bench-delta-")
    prefix = wine.WinePrefix()
    try:
        rng = random.Random(7)
        base_tree = os.path.join(work, "base")
        make_content(base_tree)
        report = Report("binary deltas")
        old, new, patch = one_large_change(report, base_tree, work, rng)
        many_small_changes(report, base_tree, work, rng)
        apply_times(report, old, new, patch, work, prefix)
        return report.finish()
    finally:
        prefix.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
