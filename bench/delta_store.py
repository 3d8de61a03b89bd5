#!/usr/bin/python3
"""Bytes served for an update as a full package and as a delta, on the
package of bench/update_run.py (about 60 MB in 303 files), and what
tools/publish --delta costs.

Publishes release 2.0.0.0 and, for each change below, a release 2.1.0.0
with --delta and a new main executable (the test application, as the
updater's tests build it); then a client at 2.0.0.0 and one at an unknown
version fetch their package from tools/update_server, and the bytes come
from the server's log. Prints one row per change, with the time of
publishing 2.1.0.0 without and with --delta (again with --force) over
interleaved rounds (QB_BENCH_RUNS, default 7): median, minimum, maximum.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from tests.apps import set_version  # noqa: E402
from tests.harness.builds import build_dir  # noqa: E402
from bench.update_run import make_content  # noqa: E402
from bench.benchlib.rounds import SPREAD_HEADER, Report, interleaved, spread  # noqa: E402

BUILD = build_dir()

PUBLISH = os.path.join(ROOT, "tools", "publish")
SERVER = os.path.join(ROOT, "tools", "update_server")
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def changes():
    """(name, function that changes the release tree)."""
    def small(tree):
        with open(os.path.join(tree, "dir01", "file001.dat"), "wb") as f:
            f.write(os.urandom(20000))

    def large(tree):
        with open(os.path.join(tree, "large0.bin"), "wb") as f:
            f.write(os.urandom(16 << 20))

    def nothing(tree):
        pass

    return [("main executable only", nothing), ("one 20 KB file", small),
            ("one 16 MB file", large)]


def publish(tree, store, version, exe, *extra):
    start = time.monotonic()
    subprocess.run([sys.executable, PUBLISH, tree, "--store", store, "--channel", "home",
                    "--version", version, "--base-url", "http://127.0.0.1:9",
                    "--new-exe", exe, *extra],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def served_bytes(store, client_versions):
    """{client version: package bytes sent} from tools/update_server's log."""
    work = tempfile.mkdtemp(prefix="qb-bench-delta-serve-")
    log, port_file = os.path.join(work, "log.jsonl"), os.path.join(work, "port")
    server = subprocess.Popen([sys.executable, SERVER, "--store", store, "--log", log,
                               "--port-file", port_file], stdout=subprocess.DEVNULL)
    try:
        while not os.path.exists(port_file):
            time.sleep(0.02)
        base = "http://127.0.0.1:%d" % int(open(port_file).read())
        sent = {}
        for v in client_versions:
            before = sum(1 for _ in open(log)) if os.path.exists(log) else 0
            body = NO_PROXY.open(base + "/update.php?a=r&m=unknown&v=%s&s=home" % v).read()
            url = dict(l.split("=", 1) for l in body.decode().split("\r\n")[1:] if l)["url"]
            NO_PROXY.open(base + url[len("http://127.0.0.1:9"):]).read()
            entries = [json.loads(l) for l in open(log).readlines()[before:]]
            sent[v] = sum(e["length"] for e in entries if e["kind"] == "file" and e["package"])
        return sent
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    app = os.path.join(BUILD, "win32", "tests", "apps", "quorbin.exe")
    if not os.path.exists(app):
        print("delta_store: build the Windows tree first (scripts/build)", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="qb-bench-delta-")
    try:
        base_tree = os.path.join(work, "base")
        make_content(base_tree)
        exes = {}
        for v in ("2.0.0.0", "2.1.0.0"):
            exes[v] = os.path.join(work, "quorbin-%s.exe" % v)
            set_version.set_version(app, v, exes[v])
        report = Report("delta packages of the update_run package")
        rows = []
        for name, change in changes():
            store = os.path.join(work, "store-" + name.replace(" ", "-"))
            tree = os.path.join(work, "tree")
            shutil.rmtree(tree, ignore_errors=True)
            shutil.copytree(base_tree, tree)
            change(tree)
            publish(base_tree, store, "2.0.0.0", exes["2.0.0.0"])
            times = interleaved({
                "plain": lambda: publish(tree, store + "-plain", "2.1.0.0", exes["2.1.0.0"],
                                         "--force"),
                "delta": lambda: publish(tree, store, "2.1.0.0", exes["2.1.0.0"], "--delta",
                                         "--force"),
            }, warm_up=False)
            sent = served_bytes(store, ["2.0.0.0", "1.0.0.0"])
            rows.append([name, str(sent["1.0.0.0"]), str(sent["2.0.0.0"]),
                         "%.2f%%" % (100.0 * sent["2.0.0.0"] / sent["1.0.0.0"])]
                        + spread(times["plain"], "%.2f") + spread(times["delta"], "%.2f"))
        report.table(["change", "full bytes", "delta bytes", "share"]
                     + ["publish s " + h for h in SPREAD_HEADER]
                     + ["--delta s " + h for h in SPREAD_HEADER], rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
