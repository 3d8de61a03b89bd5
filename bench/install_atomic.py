#!/usr/bin/python3
"""What installing whole or not at all costs over unpacking in place.

Takes the package of bench/update_run.py (about 60 MB in a few hundred
files), lays out an installed old release with the same names, and under
Wine installs the package into it both ways in one process each
(tests/wintools/installbench): ExtractZipToDirectory over the files, and the
update run's install (staging under .update, journal, renames, then the
removal of the backups). The application directory sits on a tmpfs of its
own, whose used space is sampled while each run works, so the peak is
measured, not estimated. The two ways run in interleaved rounds
(QB_BENCH_RUNS, default 7, after a warm-up round); each line gives the
median with the minimum and maximum. The two runs never overlap.

Targets (flagged when missed, exit 1): the staged install at most 1.5x the
in-place unpack's time (the price of whole-or-nothing, the flush of every
staged file included), and its peak extra disk over the in-place unpack at
most 1.1x the unpacked size (the staged copy, no second one).

BENCH_VOLUME=disk runs both on a folder of the machine's own disk instead,
where the staged files' flush before the commit reaches the device (a tmpfs
has nothing to flush); the disk is shared, so its space is not measured.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
WIN32 = os.path.join(BUILD, "win32")
from tests.harness import wine  # noqa: E402
from bench.update_run import make_release  # noqa: E402
from bench.benchlib.rounds import ROUNDS, SPREAD_HEADER, Report, interleaved, median, spread  # noqa: E402

ON_DISK = os.environ.get("BENCH_VOLUME", "tmpfs") == "disk"
TOOL = os.path.join(WIN32, "tests", "wintools", "installbench.exe")
TIME_TARGET = 1.5
DISK_TARGET = 1.1


class UsageSampler(threading.Thread):
    """The highest used space of a volume while it runs."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.peak, self.stop = path, 0, threading.Event()

    def used(self):
        st = os.statvfs(self.path)
        return (st.f_blocks - st.f_bfree) * st.f_frsize

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, self.used())
            self.stop.wait(0.001)


def one_run(prefix, mode, package, old_tree, volume):
    app = os.path.join(volume, "app")
    shutil.copytree(old_tree, app)
    sampler = UsageSampler(volume)
    base = sampler.used()
    sampler.start()
    out = prefix.run(TOOL, mode, prefix.windows_path(package), prefix.windows_path(app),
                     timeout=600)
    sampler.stop.set()
    sampler.join()
    final = sampler.used()
    shutil.rmtree(app)
    assert out.returncode == 0, (mode, out.stdout, out.stderr)
    values = dict(l.split() for l in out.stdout.decode().splitlines())
    return {"seconds": float(values["seconds"]), "cleanup": float(values.get("cleanup", 0)),
            "peak": sampler.peak - base, "final": final - base}


def main():
    if os.geteuid() != 0 and not ON_DISK:
        print("install_atomic: needs root to mount the tmpfs it measures on")
        return 1
    work = tempfile.mkdtemp(prefix="qb-bench-install-", dir=ROOT if ON_DISK else None)
    volume = os.path.join(work, "volume")
    os.makedirs(volume)
    if not ON_DISK:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1g", "tmpfs", volume], check=True)
    try:
        store = make_release(work)
        package = os.path.join(store, "home", "2.0.0.0", "quorbin-2.0.0.0.zip")
        # The old release: the same names with other contents of the same size.
        old_tree = os.path.join(work, "old")
        with zipfile.ZipFile(package) as z:
            for info in z.infolist():
                if info.is_dir():
                    continue
                path = os.path.join(old_tree, info.filename)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"o" * info.file_size)
            unpacked = sum(i.file_size for i in z.infolist())
            files = sum(1 for i in z.infolist() if not i.is_dir())
        with wine.WinePrefix() as prefix:
            runs = interleaved({mode: (lambda mode=mode: one_run(prefix, mode, package, old_tree, volume))
                                for mode in ("inplace", "staged")})
        wine.drop_template()
        mb = 1e6

        def values(mode, key, scale=1.0):
            return [r[key] / scale for r in runs[mode]]

        report = Report("install of a package of %.1f MB packed, %.1f MB unpacked, %d files over an "
                        "installed old release of the same names, on %s"
                        % (os.path.getsize(package) / mb, unpacked / mb, files,
                           "the machine's disk" if ON_DISK else "a tmpfs"), ROUNDS)
        rows = [["install s, in place"] + spread(values("inplace", "seconds")),
                ["install s, staged"] + spread(values("staged", "seconds")),
                ["backup removal after the hand-over s, staged"] + spread(values("staged", "cleanup"))]
        if not ON_DISK:
            rows += [["peak extra disk over the old release MB, in place"] + spread(values("inplace", "peak", mb), "%.1f"),
                     ["peak extra disk over the old release MB, staged"] + spread(values("staged", "peak", mb), "%.1f"),
                     ["extra disk at the end MB, in place"] + spread(values("inplace", "final", mb), "%.1f"),
                     ["extra disk at the end MB, staged"] + spread(values("staged", "final", mb), "%.1f")]
        report.table(["step"] + SPREAD_HEADER, rows)
        report.ratio("staged install / in-place unpack, time",
                     median(values("staged", "seconds")) / median(values("inplace", "seconds")), TIME_TARGET)
        if not ON_DISK:
            extra = median(values("staged", "peak")) - median(values("inplace", "peak"))
            report.note("extra peak disk of staging: %.1f MB" % (extra / mb))
            report.ratio("extra peak disk of staging / unpacked size", extra / unpacked, DISK_TARGET)
        return report.finish()
    finally:
        if not ON_DISK:
            subprocess.run(["umount", volume], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
