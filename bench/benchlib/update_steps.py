"""The steps of the whole-update benchmarks (bench/update_run.py,
bench/many_files.py): publishing a release, the reference server on the
build's update host, one timed qbupdate.exe run from its start to its exit
with the time of each step taken from its log line, and the native peers
doing the same steps (curl for the manifest and the package, md5sum,
bsdtar -xf)."""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from tests.integration.update_rig import UPDATE_PORT, AppDir, contract, read_record

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFEST_URL = "http://127.0.0.1:%d/update.php?a=r&v=1.0.0.0&s=home" % UPDATE_PORT


def publish(content, store, *extra):
    """Publishes |content| as release 2.0.0.0 of channel "home"."""
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), content, "--store", store,
                    "--channel", "home", "--version", "2.0.0.0",
                    "--base-url", "http://127.0.0.1:%d" % UPDATE_PORT, *extra],
                   check=True, stdout=subprocess.DEVNULL)


def start_server(store):
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "update_server"),
                               "--store", store, "--port", str(UPDATE_PORT)],
                              stdout=subprocess.PIPE, text=True)
    server.stdout.readline()
    return server


def stop_server(server):
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=10)


class LogWatcher(threading.Thread):
    """Notes when each line appears in the log (it is appended line by line)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.seen, self.stop = path, {}, False

    def run(self):
        while not self.stop:
            for line in read_record(self.path):
                self.seen.setdefault(line, time.monotonic())
            time.sleep(0.002)


def time_updater(prefix, work, n, win32_dir, steps=(), updater_dir=None, prepare=None,
                 run=None):
    """One update of an application at version 1.0.0.0 by qbupdate.exe,
    from its start to its exit: (seconds, {step: seconds}), the steps ending
    at their log lines (|steps|: (name, line)). |prepare(path)| lays out
    what the application folder holds beforehand; |run(start)|, when given,
    calls start() (which starts the updater and waits for its end) and may
    watch it."""
    app = AppDir(prefix, work, win32_dir, version="1.0.0.0", name="App%d" % n,
                 updater_dir=updater_dir)
    if prepare:
        prepare(app.path)
    proc, pid, hwnd = app.start_app("--on-ready=exit")
    watcher = LogWatcher(app.log_path)
    watcher.start()
    timed = {}

    def start():
        # No pipes: the relaunched application inherits the updater's output,
        # and waiting for its end would count the application's own start-up.
        # A timer ends a run that hangs.
        timed["start"] = time.monotonic()
        updater = app.prefix.popen(app.qbupdate, *app.updater_switches(
            pid, hwnd, level=contract.value("kLogLevelUpdater")),
            env=app.record_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watchdog = threading.Timer(300, updater.kill)
        watchdog.start()
        timed["code"] = updater.wait()
        timed["end"] = time.monotonic()
        watchdog.cancel()

    (run or (lambda go: go()))(start)
    time.sleep(0.05)
    watcher.stop = True
    watcher.join()
    proc.wait(timeout=30)
    assert timed["code"] == 1, "the update did not complete (exit code %d): %s" % (
        timed["code"], app.log_lines())
    phases, last = {}, timed["start"]
    for name, line in steps:
        at = watcher.seen.get(line, last)
        phases[name], last = at - last, at
    phases["hand-over and exit"] = timed["end"] - last
    shutil.rmtree(app.path)
    return timed["end"] - timed["start"], phases


def time_empty_program(prefix, win32_dir, run=None):
    """Wine's own share of a run: a program that does nothing, from its
    start to its exit, started as the updater is."""
    timed = {}

    def start():
        timed["start"] = time.monotonic()
        code = prefix.popen(os.path.join(win32_dir, "tests", "util", "plain_probe.exe"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait()
        timed["end"] = time.monotonic()
        assert code == 0, "the empty program failed (exit code %d)" % code
    (run or (lambda go: go()))(start)
    return timed["end"] - timed["start"]


def time_peers(work, manifest_url=MANIFEST_URL, prepare=None):
    """The native peers' update into a folder that |prepare(path)| (when
    given) fills first: (seconds, {step: seconds})."""
    out = os.path.join(work, "peer")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if prepare:
        prepare(out)
    t = {}
    s = time.monotonic()
    manifest = subprocess.run(["curl", "-sf", manifest_url], check=True, capture_output=True).stdout
    t["curl manifest"] = time.monotonic() - s
    url = [l.split("=", 1)[1].strip() for l in manifest.decode().splitlines() if l.startswith("url=")][0]
    pkg = os.path.join(work, "peer.zip")
    s = time.monotonic()
    subprocess.run(["curl", "-sf", "-o", pkg, url], check=True)
    t["curl package"] = time.monotonic() - s
    s = time.monotonic()
    subprocess.run(["md5sum", pkg], check=True, stdout=subprocess.DEVNULL)
    t["md5sum"] = time.monotonic() - s
    s = time.monotonic()
    subprocess.run(["bsdtar", "-xf", pkg, "-C", out], check=True)
    t["bsdtar -xf"] = time.monotonic() - s
    os.remove(pkg)
    shutil.rmtree(out)
    return sum(t.values()), t
