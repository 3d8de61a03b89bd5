#!/usr/bin/python3
"""One whole update run under Wine against the tools a user would chain.

Publishes a package of about 60 MB in a few hundred files, serves it with
tools/update_server on the build's update host, and times qbupdate.exe from
its start to its own exit (query, manifest, package, digest, unpack, hand-over),
with the time of each step taken from when its log line appears. The peers
do the same steps natively: curl for the manifest and the package, md5sum,
bsdtar -xf. Prints the median, minimum and maximum of interleaved rounds
(QB_BENCH_RUNS, default 7) and the ratio; beside it, the time Wine takes to
start and end a program that does nothing, which every run under Wine pays
and no native peer does. The updater's "digest" and "unpack" steps overlap
(the staging starts while the digest runs), so each step's time is up to
its own log line, and the steps add up to the whole run, not to the peers'
digest plus unpack. When the build
with test release keys exists (scripts/build --release-keys), the same
release, signed, is installed by that build too, and the extra time of the
signed run is printed.
"""
import os
import shutil
import sys
import tempfile

from tests.harness.builds import build_dir  # noqa: E402
from tests.harness import wine  # noqa: E402
from tests.integration.update_rig import update_host_lock  # noqa: E402
from bench.benchlib.rounds import ROUNDS as RUNS, SPREAD_HEADER, Report, median, spread  # noqa: E402
from bench.benchlib.update_steps import (publish, start_server, stop_server,  # noqa: E402
                                         time_empty_program, time_peers, time_updater)

BUILD = build_dir()
WIN32 = os.path.join(BUILD, "win32")
WIN32_SIGNED = os.path.join(BUILD, "win32-release-keys")
SIGN_KEY = os.path.join(BUILD, "test-release-keys", "first.pem")

# The whole run under Wine against the native peers plus Wine's own start.
TARGET_RATIO = 1.3
STEPS = [  # (phase, the log line that ends it)
    ("start-up", "[update] Run Update..."),
    ("checks", "[update] Run Update...Check File Version SUCCEEDED"),
    ("manifest download", "[update] Run Update...DOWNLOAD URL TO TEMP FILE SUCCEEDED!"),
    ("version decision", "[update] Run Update...Check Version OK"),
    ("package download", "[update] Run Update...DOWNLOAD ZIP URL OK"),
    ("digest", "[update] Run Update...CALC ZIP MD5 OK"),
    ("compare", "[update] Run Update...Check ZIP MD5 OK"),
    ("unpack", "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"),
]
# A signed build adds two steps: after the manifest and after the package.
SIGNED_STEPS = (STEPS[:3] + [("signature", "[update] Run Update...Check Manifest Signature OK")] +
                STEPS[3:5] + [("size and sha256", "[update] Run Update...Check ZIP SIZE AND SHA256 OK")]
                + STEPS[5:])


def make_content(content):
    """The benchmark's release: about 60 MB in 303 files."""
    rng = open("/dev/urandom", "rb")
    for i in range(300):  # many small files, half of them compressible
        d = os.path.join(content, "dir%02d" % (i % 20))
        os.makedirs(d, exist_ok=True)
        data = rng.read(20000) if i % 2 else (b"quorbin text %d\n" % i) * 2000
        open(os.path.join(d, "file%03d.dat" % i), "wb").write(data)
    for i in range(3):  # a few large ones
        open(os.path.join(content, "large%d.bin" % i), "wb").write(rng.read(16 << 20))


def make_release(work):
    content = os.path.join(work, "content")
    make_content(content)
    store = os.path.join(work, "store")
    publish(content, store)
    return store


def make_signed_release(work):
    """The same content, published again into a second store, signed."""
    store = os.path.join(work, "store-signed")
    publish(os.path.join(work, "content"), store, "--sign-key", SIGN_KEY)
    return store


def main():
    work = tempfile.mkdtemp(prefix="qb-bench-update-")
    signed = os.path.exists(os.path.join(WIN32_SIGNED, "qbupdate.exe")) and os.path.exists(SIGN_KEY)
    try:
        store = make_release(work)
        size = os.path.getsize(os.path.join(store, "home", "2.0.0.0", "quorbin-2.0.0.0.zip"))
        signed_store = make_signed_release(work) if signed else None
        ours, peers, ours_signed, empty = [], [], [], []
        with wine.WinePrefix() as prefix:
            # Rounds alternate between the two builds, and which goes first,
            # so that drift in the machine's speed and what the run before
            # left behind (the deletion of a whole release) fall on both alike.
            def unsigned_round(n):
                server = start_server(store)
                try:
                    ours.append(time_updater(prefix, work, n, WIN32, STEPS))
                    peers.append(time_peers(work))
                    empty.append(time_empty_program(prefix, WIN32))
                finally:
                    stop_server(server)

            def signed_round(n):
                server = start_server(signed_store)
                try:
                    ours_signed.append(time_updater(prefix, work, RUNS + n, WIN32, SIGNED_STEPS,
                                                    updater_dir=WIN32_SIGNED))
                finally:
                    stop_server(server)

            for n in range(RUNS):
                rounds = [unsigned_round] + ([signed_round] if signed else [])
                for run_round in rounds if n % 2 == 0 else rounds[::-1]:
                    run_round(n)
        wine.drop_template()
        med = median
        total_ours = med([o[0] for o in ours])
        total_peers = med([p[0] for p in peers])
        total_empty = med(empty)
        report = Report("whole update run, package %.1f MB in 303 files" % (size / 1e6), RUNS)
        rows = [["  qbupdate.exe (Wine) " + name] + spread([o[1][name] for o in ours])
                for name in ours[0][1]]
        rows.append(["qbupdate.exe, whole run"] + spread([o[0] for o in ours]))
        rows += [["  peer " + name] + spread([p[1][name] for p in peers]) for name in peers[0][1]]
        rows.append(["peers (native), sum"] + spread([p[0] for p in peers]))
        rows.append(["Wine: an empty program's run"] + spread(empty))
        report.table(["step (seconds)"] + SPREAD_HEADER, rows)
        report.overlap("qbupdate.exe's digest", "its unpack")
        report.note("ratio qbupdate / peers: %.2fx" % (total_ours / total_peers))
        report.ratio("ratio qbupdate / (peers + Wine's empty run)",
                     total_ours / (total_peers + total_empty), TARGET_RATIO)
        if signed:
            total_signed = med([o[0] for o in ours_signed])
            rows = []
            for name, _ in SIGNED_STEPS + [("hand-over and exit", None)]:
                unsigned = med([o[1][name] for o in ours]) if name in ours[0][1] else None
                rows.append(["  qbupdate.exe (Wine) " + name]
                            + spread([o[1][name] for o in ours_signed])
                            + ["-" if unsigned is None else "%.3f" % unsigned])
            rows.append(["signed qbupdate.exe, whole run"] + spread([o[0] for o in ours_signed])
                        + ["%.3f" % total_ours])
            report.table(["signed build: step (seconds)"] + SPREAD_HEADER + ["unsigned median"],
                         rows)
            report.note("signed run's extra time: %.3f s (%+.1f%%)"
                        % (total_signed - total_ours,
                           100.0 * (total_signed - total_ours) / total_ours))
        else:
            report.note("(no signed build: scripts/build --release-keys adds the signed run)")
        return report.finish()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    with update_host_lock():
        sys.exit(main())
