#!/usr/bin/python3
"""Status page benchmark: tools/update_server --status on a query log of a
million lines (QB_BENCH_LINES). Measures, through HTTP on 127.0.0.1, the
first /status (the whole log read once, then the page), a repeat with
nothing new, /status.json, and a page after 10,000 more lines; and, in
process, the log read alone against a plain json.loads loop over the same
lines (the floor for a reader in Python), in interleaved rounds
(QB_BENCH_RUNS, default 7) with the median, minimum and maximum; the read
is flagged beyond 3x that floor. Prints a table.

The log is made once under $QB_BENCH_DIR (default /tmp/qb-bench-status):
three channels, 60,000 machines, 40 days, full and delta packages,
rollout fields on one channel.
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import status_page  # noqa: E402
from tests.harness.query_log import MISSING, QueryLog  # noqa: E402
from bench.benchlib.rounds import SPREAD_HEADER, Report, interleaved, median, spread  # noqa: E402

WORK = os.environ.get("QB_BENCH_DIR", "/tmp/qb-bench-status")
LINES = int(os.environ.get("QB_BENCH_LINES", "1000000"))
MORE = 10000
READ_TARGET = 3.0  # the log read against json.loads of every line
MACHINES = 60000
DAY = 86400.0
CHANNELS = {"home": ("1.2.0.0", ["1.0.0.0", "1.1.0.0", "1.1.5.0"]),
            "beta": ("2.0.0.0", ["1.9.0.0", "1.9.5.0"]),
            "nightly": ("3.0.0.7", ["3.0.0.5", "3.0.0.6"])}
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def write_lines(log, count, start, end, rng):
    names = list(CHANNELS)
    step = (end - start) / count
    for i in range(count):
        t = start + i * step
        channel = names[rng.randrange(10) % 3]
        newest, older = CHANNELS[channel]
        if rng.random() < 0.1:
            package = "delta" if channel == "beta" and rng.random() < 0.5 else "full"
            log.file(t, "/%s/%s/quorbin-%s.zip" % (channel, newest, newest), 200,
                     rng.randrange(1 << 20, 1 << 24),
                     package=package if channel == "beta" else MISSING)
            continue
        machine = "%050X" % rng.randrange(MACHINES)
        version = newest if rng.random() < 0.4 else rng.choice(older)
        answer = "current" if version == newest else (
            "delta" if channel == "beta" and rng.random() < 0.5 else "update")
        extra = {"rollout": 30, "package": "delta" if answer == "delta" else "full"} \
            if channel == "beta" else {}
        log.query(t, channel, machine, version, answer, newest, **extra)


def make_log(path):
    if os.path.exists(path + ".done"):
        return
    rng = random.Random(7)
    now = time.time()
    with open(path, "w") as f:
        write_lines(QueryLog(out=f), LINES, now - 40 * DAY, now - 60, rng)
    open(path + ".done", "w").close()


def get(base, path):
    start = time.perf_counter()
    with NO_PROXY.open(base + path, timeout=600) as r:
        body = r.read()
    return time.perf_counter() - start, body


def main():
    os.makedirs(WORK, exist_ok=True)
    log_path = os.path.join(WORK, "queries-%d.jsonl" % LINES)
    print("making the log (once)...", flush=True)
    make_log(log_path)
    size = os.path.getsize(log_path)
    store = os.path.join(WORK, "store")
    os.makedirs(store, exist_ok=True)
    # The server appends to its log: it works on a copy.
    live = os.path.join(WORK, "live.jsonl")
    shutil.copyfile(log_path, live)
    port_file = os.path.join(WORK, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    rows = []
    started = time.perf_counter()
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "update_server"),
                               "--store", store, "--log", live, "--status",
                               "--port-file", port_file], stdout=subprocess.DEVNULL)
    try:
        while not os.path.exists(port_file):
            time.sleep(0.01)
        base = "http://127.0.0.1:%d" % int(open(port_file).read())
        first, body = get(base, "/status")
        rows.append(("first /status after the start (whole log read)",
                     time.perf_counter() - started, len(body)))
        rows.append(("  of which the request itself", first, len(body)))
        for _ in range(3):
            again, body = get(base, "/status")
        rows.append(("/status again, nothing new", again, len(body)))
        t, body = get(base, "/status.json")
        rows.append(("/status.json, nothing new", t, len(body)))
        with open(live, "a") as f:
            now = time.time()
            write_lines(QueryLog(out=f), MORE, now - 50, now - 1, random.Random(8))
        t, body = get(base, "/status")
        rows.append(("/status after %d more lines" % MORE, t, len(body)))
        lines = json.loads(get(base, "/status.json")[1])["log"]["lines"]
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)

    def read_log():
        start = time.perf_counter()
        status_page.StatusLog(log_path).refresh()
        return time.perf_counter() - start

    def json_loads_only():
        start = time.perf_counter()
        with open(log_path, "rb") as f:
            for line in f:
                json.loads(line)
        return time.perf_counter() - start

    reads = interleaved({"in process: the log read alone": read_log,
                         "in process: json.loads of every line, nothing else": json_loads_only},
                        warm_up=False)
    os.remove(live)

    report = Report("status page, log of %d lines, %.0f MB (the server saw %d lines at the end)"
                    % (LINES, size / 1e6, lines))
    report.table(["step (one server start)", "seconds", "page KB"],
                 [[name, "%.3f" % seconds, "" if length is None else "%.1f" % (length / 1000)]
                  for name, seconds, length in rows])
    report.table(["step"] + [h + " s" for h in SPREAD_HEADER],
                 [[name] + spread(values) for name, values in reads.items()])
    report.ratio("log read / json.loads floor", median(reads["in process: the log read alone"])
                 / median(reads["in process: json.loads of every line, nothing else"]),
                 READ_TARGET)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
