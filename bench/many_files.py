#!/usr/bin/python3
"""An update of many small files under Wine against the native peers and a bare Win32 loop.

Publishes a release of 30,000 files of 4 KB (--files, --size; 300 to a
folder), serves it with tools/update_server on the build's update host and
times qbupdate.exe from its start to its exit twice: into an application
folder that holds none of the files (fresh) and into one that holds all of
them already (over an installed release: every file is replaced, so each
one is also moved to the backup and removed after the hand-over). The
native peers do the same update: curl for the manifest and the package,
md5sum, bsdtar -xf (into an empty folder, and over the files). The bare loop
(tests/wintools/renameloop.exe) runs under Wine too: it creates, writes,
closes and renames the same files in the same folders (below
APPDIR\\.update into APPDIR) with the plain platform calls and nothing else,
the floor of any installer there; beside it the same loop with a flush of
each file before its close, which the updater does (so that a power cut
after the install finds the data of every file on the disk) and the peers
do not. Interleaved rounds (QB_BENCH_RUNS,
default 7); the targets: fresh at most 2x the peers and 1.5x the bare loop,
over an installed release at most 1.3x fresh.

Then, once each, the wineserver requests per file of the updater (fresh
and installed), the loop and an empty program, by request: under Wine each
is a wait on the one server, and their count is what a file costs there
beyond its data (--no-trace leaves them out). For a quick look:
QB_BENCH_RUNS=3 python3 -m bench.many_files --files 3000 (from the
root, as scripts/bench runs it).
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from tests.harness import wine
from tests.harness.builds import build_dir
from tests.integration.update_rig import update_host_lock
from bench.benchlib.rounds import SPREAD_HEADER, Report, interleaved, median, spread
from bench.benchlib.server_trace import ServerTrace
from bench.benchlib.update_steps import (publish, start_server, stop_server, time_empty_program,
                                         time_peers, time_updater)

WIN32 = os.path.join(build_dir(), "win32")
LOOP = os.path.join(WIN32, "tests", "wintools", "renameloop.exe")
PER_FOLDER = 300
TARGET_PEERS, TARGET_LOOP, TARGET_INSTALLED = 2.0, 1.5, 1.3
# Requests shown by name when they come to at least this many per file.
SHOWN_PER_FILE = 0.05


def relative_paths(files):
    return ["d%03d/f%05d.bin" % (i // PER_FOLDER, i) for i in range(files)]


def lay_out(root, paths, data_of):
    for relative in paths:
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data_of(relative))


class Bench:
    def __init__(self, prefix, work, files, size):
        self.prefix, self.work, self.size = prefix, work, size
        self.paths = relative_paths(files)
        self.runs = 0
        self.listing = os.path.join(work, "listing.txt")
        with open(self.listing, "w") as f:
            f.write("".join(p + "\n" for p in self.paths))

    def installed(self, root):
        """The release before: the same names, other content."""
        old = b"q" * self.size
        lay_out(root, self.paths, lambda _: old)

    def updater(self, prepare=None, run=None):
        self.runs += 1
        return time_updater(self.prefix, self.work, self.runs, WIN32, prepare=prepare, run=run)[0]

    def loop(self, run=None, flush=False):
        self.runs += 1
        app = os.path.join(self.work, "Loop%d" % self.runs)
        os.makedirs(os.path.join(app, ".update"))
        timed = {}

        def start():
            timed["start"] = time.monotonic()
            done = self.prefix.run(LOOP, self.prefix.windows_path(self.listing),
                                   self.prefix.windows_path(os.path.join(app, ".update", "stage")),
                                   self.prefix.windows_path(app), str(self.size),
                                   *(["flush"] if flush else []), timeout=600)
            timed["end"] = time.monotonic()
            assert done.returncode == 0, "the bare loop failed: %s" % done.stderr
        (run or (lambda go: go()))(start)
        shutil.rmtree(app)
        return timed["end"] - timed["start"]

    def empty(self, run=None):
        return time_empty_program(self.prefix, WIN32, run=run)


def trace_table(bench, report, files):
    counts = {}

    def counted(label):
        return lambda go: counts.__setitem__(label, trace.count(go))
    with ServerTrace(bench.prefix, wine.WINESERVER) as trace:
        bench.updater(run=counted("qbupdate fresh"))
        bench.updater(prepare=bench.installed, run=counted("qbupdate installed"))
        bench.loop(run=counted("bare loop"))
        bench.empty(run=counted("empty program"))
    most = {name: max(c.get(name, 0) for c in counts.values()) for c in counts.values() for name in c}
    shown = sorted((n for n in most if most[n] >= SHOWN_PER_FILE * files), key=lambda n: -most[n])

    def per_file(names):
        return ["%.2f" % (sum(c.get(n, 0) for n in names) / files) for c in counts.values()]
    rows = [[name] + per_file([name]) for name in shown]
    rows.append(["(others)"] + per_file([n for n in most if n not in shown]))
    rows.append(["all requests"] + per_file(list(most)))
    report.table(["wineserver requests per file"] + list(counts), rows)
    report.note("(the requests of the one process over %d files, its start and end included: "
                "the empty program's column is that share)" % files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=30000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--no-trace", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qb-bench-many-")
    try:
        content = os.path.join(work, "content")
        lay_out(content, relative_paths(args.files), lambda _: os.urandom(args.size))
        store = os.path.join(work, "store")
        publish(content, store)
        shutil.rmtree(content)
        server = start_server(store)
        try:
            with wine.WinePrefix() as prefix:
                bench = Bench(prefix, work, args.files, args.size)
                times = interleaved({
                    "qbupdate.exe fresh": lambda: bench.updater(),
                    "qbupdate.exe over installed": lambda: bench.updater(prepare=bench.installed),
                    "peers fresh": lambda: time_peers(work)[0],
                    "peers over installed": lambda: time_peers(work, prepare=bench.installed)[0],
                    "bare loop (Wine)": bench.loop,
                    "bare loop, flushing each file": lambda: bench.loop(flush=True),
                    "Wine: an empty program": bench.empty,
                })
                report = Report("update of %d files of %d bytes" % (args.files, args.size))
                report.table(["seconds"] + SPREAD_HEADER,
                             [[name] + spread(values) for name, values in times.items()])
                report.note("(the steps of each run follow one another; the updater's digest "
                            "and staging overlap)")
                fresh = median(times["qbupdate.exe fresh"])
                report.ratio("fresh: qbupdate / peers", fresh / median(times["peers fresh"]),
                             TARGET_PEERS)
                report.ratio("fresh: qbupdate / bare loop", fresh / median(times["bare loop (Wine)"]),
                             TARGET_LOOP)
                report.note("fresh: qbupdate / bare loop flushing each file as qbupdate does: %.2fx"
                            % (fresh / median(times["bare loop, flushing each file"])))
                report.ratio("qbupdate over installed / fresh",
                             median(times["qbupdate.exe over installed"]) / fresh, TARGET_INSTALLED)
                report.note("per file: qbupdate fresh %.0f us, over installed %.0f us, bare loop "
                            "%.0f us" % tuple(1e6 * median(times[k]) / args.files for k in
                                              ("qbupdate.exe fresh", "qbupdate.exe over installed",
                                               "bare loop (Wine)")))
                if not args.no_trace:
                    trace_table(bench, report, args.files)
        finally:
            stop_server(server)
        return report.finish()
    finally:
        shutil.rmtree(work, ignore_errors=True)
        wine.drop_template()


if __name__ == "__main__":
    with update_host_lock():
        sys.exit(main())
