#!/usr/bin/python3
"""How much memory qbupdate.exe itself takes while it downloads and digests
a large package.

Publishes a release of about 300 MB (three large files of random bytes and a
few small ones), serves it with tools/update_server on the build's update
host, and runs qbupdate.exe under Wine without a process to hand over to.
Its resident set is sampled every few milliseconds from /proc and each
sample is put in the step whose log line had not yet appeared: start-up to
the version decision, the package download, the digest, the install. Prints
the highest resident set of each step and how far it rose above the one
before the package download: the median, minimum and maximum of
QB_BENCH_RUNS runs (default 7); md5sum and curl,
natively on the same package, for comparison (their own peak, read from
/proc while they run).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from tests.harness import wine
from tests.integration.update_rig import UPDATE_PORT, AppDir, contract, update_host_lock
from bench.update_run import WIN32
from bench.benchlib.update_steps import LogWatcher, publish, start_server, stop_server

from bench.benchlib.rounds import ROUNDS as RUNS, Report, median
LARGE_FILES, LARGE_BYTES = 3, 100 << 20
MANIFEST_URL = "http://127.0.0.1:%d/update.php?a=r&v=1.0.0.0&s=home" % UPDATE_PORT
STEPS = [  # (step, the log line that ends it)
    ("start-up to version decision", "[update] Run Update...Check Version OK"),
    ("package download", "[update] Run Update...DOWNLOAD ZIP URL OK"),
    ("digest", "[update] Run Update...CALC ZIP MD5 OK"),
    ("install", "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"),
]


def make_release(work):
    content = os.path.join(work, "content")
    os.makedirs(content)
    with open("/dev/urandom", "rb") as rng:
        for i in range(LARGE_FILES):
            with open(os.path.join(content, "large%d.bin" % i), "wb") as f:
                for _ in range(LARGE_BYTES >> 20):
                    f.write(rng.read(1 << 20))
        for i in range(10):
            with open(os.path.join(content, "small%d.txt" % i), "wb") as f:
                f.write(b"quorbin %d\n" % i * 1000)
    store = os.path.join(work, "store")
    publish(content, store)
    shutil.rmtree(content)
    return store


def find_process(name, prefix_path, timeout=30):
    """The Linux process of a Windows program of that prefix."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                cmdline = open("/proc/%s/cmdline" % pid, "rb").read()
                environ = open("/proc/%s/environ" % pid, "rb").read()
            except OSError:
                continue
            if name.encode() in cmdline and b"WINEPREFIX=" + prefix_path.encode() in environ:
                return int(pid)
        time.sleep(0.002)
    raise AssertionError("%s did not start" % name)


def memory_bytes(pid, field="VmRSS"):
    """A memory figure of the process (VmRSS: resident now; VmHWM: the
    highest resident set since its program started), or None once it has
    gone."""
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


def measure_updater(prefix, work, n):
    app = AppDir(prefix, work, WIN32, version="1.0.0.0", name="App%d" % n)
    try:
        _, _, hwnd = app.start_app()
        watcher = LogWatcher(app.log_path)
        watcher.start()
        proc = app.popen(app.qbupdate, *app.updater_switches(None, hwnd, level=contract.value("kLogLevelUpdater")),
                         env=app.record_env())
        pid = find_process("qbupdate.exe", prefix.path)
        samples = []
        while proc.poll() is None:
            rss = memory_bytes(pid)
            if rss is not None:
                samples.append((time.monotonic(), rss))
            time.sleep(0.003)
        time.sleep(0.05)
        watcher.stop = True
        watcher.join()
        assert proc.returncode == 1, "the update did not complete: %s" % app.log_lines()
    finally:
        app.close()
    peaks, start = {}, 0.0
    for name, line in STEPS:
        end = watcher.seen.get(line, start)
        peaks[name] = max([rss for at, rss in samples if start <= at < end] or [0])
        start = end
    shutil.rmtree(app.path)
    return peaks


def peer_peak(argv):
    """The highest resident set of a native command, read from /proc until
    it ends (the kernel's account of a finished child would count the
    interpreter that forked it)."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, memory_bytes(proc.pid, "VmHWM") or 0)
        time.sleep(0.002)
    assert proc.returncode == 0, "%s failed" % argv[0]
    return peak


def measure(work):
    """(package size, the steps' peaks of each run, the peers' peaks)."""
    store = make_release(work)
    package = os.path.join(store, "home", "2.0.0.0", "quorbin-2.0.0.0.zip")
    with wine.WinePrefix() as prefix:
        server = start_server(store)
        try:
            runs = [measure_updater(prefix, work, n) for n in range(RUNS)]
            manifest = subprocess.run(["curl", "-sf", MANIFEST_URL], check=True,
                                      capture_output=True).stdout.decode()
            url = [l.split("=", 1)[1].strip() for l in manifest.splitlines()
                   if l.startswith("url=")][0]
            peers = {"md5sum": peer_peak(["md5sum", package]),
                     "curl": peer_peak(["curl", "-sf", "-o", os.path.join(work, "peer.zip"), url])}
        finally:
            stop_server(server)
    wine.drop_template()
    return os.path.getsize(package), runs, peers


def main():
    work = tempfile.mkdtemp(prefix="qb-bench-memory-")
    try:
        size, runs, peers = measure(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    mib = lambda b: b / float(1 << 20)
    before = median([r[STEPS[0][0]] for r in runs])
    report = Report("resident set of qbupdate.exe under Wine, package %.1f MB" % (size / 1e6),
                    RUNS)
    rows = []
    for name, _ in STEPS:
        peaks = [r[name] for r in runs]
        rows.append(["  " + name] + ["%.1f" % mib(v) for v in (median(peaks), min(peaks),
                                                                max(peaks))]
                    + ["%.1f" % mib(median(peaks) - before)])
    rows += [["  %s (native)" % name, "%.1f" % mib(peak), "", "", ""]
             for name, peak in peers.items()]
    report.table(["step (peak MiB)", "median", "min", "max", "rise"], rows)
    return report.finish()


if __name__ == "__main__":
    with update_host_lock():
        sys.exit(main())
