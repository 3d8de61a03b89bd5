#!/usr/bin/python3
"""Package download benchmark: the engine as the update run drives its
package download (four connections, bounded ranges, the others open at
the first answer, retries from 100 ms, no wall, a stall limit)
against aria2c -x4 and curl, in three tables. Each case runs in
QB_BENCH_RUNS (default 7) interleaved rounds; the tables give the median
with the min and max, and a ratio beyond its target is flagged "OVER".

1. Servers that cap each connection: nginx limit_rate at 1, 2, 5 and 10
   MiB/s on packages of 8 and 50 MiB, and the fault proxy's rate, which
   holds from the first byte where nginx lets each answer send a second's
   worth at once (QB_BENCH_CAPPED="nginx:8:1,proxy:8:2,..." to choose).
   Each round times the whole update (qbupdate.exe from its start to its
   exit: manifest, package, digest, unpack, hand-over) with the package
   from the capped server, the same update with the package from the same
   server without its cap (the run's fixed cost: Wine's start, the
   manifest, digest and unpack, the hand-over, and a download at loopback
   speed), the engine's package download alone (qbtool under Wine),
   aria2c -x4 and curl. Targets: the whole update within 1.3x of aria2c
   -x4's download plus the fixed cost, and within curl's download plus the
   fixed cost. The engine's TCP connections are counted from nginx's log
   ($connection): at most its slots when nothing failed.
2. Resume and cuts through our fault proxy (tests/servers/fault_proxy.py)
   at 10 MiB/s per connection, 50 MiB: a fresh download; one stalled midway
   (the stall limit ends it) and resumed; ten cuts in one download.
   Targets: the two parts of the resumed one (without the stall) at most
   the fresh time + 1 s; ten cuts at most 1.5x the fresh time plus their
   reconnects (10 x 0.1 s, the first retry delay).
3. QB_BENCH_MB (default 200) MiB with a cut every 30 MB served, at 10 MiB/s
   per connection: the engine (one process; its connections retry) against
   aria2c -x4 and curl -C - in a retry loop. Target: within 1.5x aria2c.

Steps do not overlap: each tool runs alone. Needs a built tree
(scripts/build). Usage: scripts/bench package_download
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


from tests.harness.builds import build_dir
from tests.harness import wine
from tests.servers.common import file_cache, md5_of_file as md5
from tests.servers.fault_proxy import FaultProxy
from tests.servers.nginx import NginxServer
from tests.integration.update_rig import update_host_lock
from bench.benchlib.update_steps import start_server, stop_server, time_empty_program, time_updater
from bench.update_run import STEPS
from bench.benchlib.rounds import Report

BUILD = build_dir()
QBTOOL = os.environ.get("QB_BENCH_QBTOOL") or os.path.join(BUILD, "win32", "qbtool.exe")
WIN32 = os.path.join(BUILD, "win32")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1 << 20
RUNS = int(os.environ.get("QB_BENCH_RUNS", "7"))
SIZE = int(os.environ.get("QB_BENCH_MB", "200")) * MB
RATE = 10 * MB
CUT_EVERY = 30 * MB
MOST_STARTS = 40
# (server, MiB, MiB/s per connection). nginx's limit_rate lets each answer
# send a second's worth at once before it holds the rate, so many short
# requests outrun it; the fault proxy holds the rate from the first byte.
CAPPED = [(case.split(":")[0], int(case.split(":")[1]), int(case.split(":")[2])) for case in
          os.environ.get("QB_BENCH_CAPPED", "nginx:8:1,nginx:8:2,nginx:8:5,nginx:8:10,nginx:50:5,"
                         "nginx:50:10,proxy:8:2,proxy:50:10").split(",")]


def knows(flag):
    """Whether this qbtool's download takes `flag` (an earlier build may not)."""
    r = subprocess.run([wine.WINE, QBTOOL, "download"], capture_output=True, env=PREFIX.env)
    return flag in (r.stdout + r.stderr).decode(errors="replace")


def engine_argv(url, out, stall_ms=60000):
    """qbtool download with the package download's settings."""
    argv = [wine.WINE, QBTOOL, "download", url, PREFIX.windows_path(out), "--connections", "4",
            "--time-limit", "0", "--stall-limit", str(stall_ms), "--bounded-ranges"]
    return argv + (["--first-retry-delay", "100"] if FIRST_RETRY else [])


def aria2c(work, url, name):
    return ["aria2c", "-q", "-x4", "-s4", "-k1M", "--max-tries=0", "--retry-wait=1",
            "--allow-overwrite=true", "--auto-file-renaming=false", "-d", work, "-o", name, url]


def timed(argv, env=None):
    start = time.monotonic()
    r = subprocess.run(argv, env=env, capture_output=True, timeout=900)
    return time.monotonic() - start, r.returncode == 0


def until_done(argv, env=None):
    """Starts argv until it exits 0; returns (seconds, starts, ok)."""
    start = time.monotonic()
    for n in range(1, MOST_STARTS + 1):
        if timed(argv, env)[1]:
            return time.monotonic() - start, n, True
    return time.monotonic() - start, MOST_STARTS, False


def fixed_cost():
    return time_empty_program(PREFIX, WIN32)


def spread(values):
    return "%.2f (%.2f–%.2f)" % (statistics.median(values), min(values), max(values))


def flag(value, target):
    return "%.2f%s" % (value, "" if value <= target else " OVER")


def publish_package(work, size_mb, base_url, name):
    """A release of one file of random data (about size_mb MiB packed) into
    a store of its own whose manifest names base_url: (store, the package's
    path in it)."""
    content = os.path.join(work, "content-%d" % size_mb)
    if not os.path.isdir(content):
        os.makedirs(content)
        with open(os.path.join(content, "payload.bin"), "wb") as f:
            f.write(os.urandom(size_mb * MB - 4096))
    store = os.path.join(work, "store-" + name)
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), content, "--store", store,
                    "--channel", "home", "--version", "2.0.0.0", "--base-url", base_url],
                   check=True, stdout=subprocess.DEVNULL)
    return store, os.path.join("home", "2.0.0.0", "quorbin-2.0.0.0.zip")


def whole_update(store, runs):
    """One whole update with the manifest of `store`: (seconds, package download seconds)."""
    server = start_server(store)
    try:
        seconds, phases = time_updater(PREFIX, UPDATES_DIR, next(runs), WIN32, STEPS)
    finally:
        stop_server(server)
    return seconds, phases["package download"]


def capped_table(work):
    out = os.path.join(work, "capped.bin")
    rows = []
    fixed = []
    runs = iter(range(1 << 30))
    for server, size_mb, rate_mb in CAPPED:
        # /capped/ holds the rate, /free/ serves the same files without it.
        nginx = NginxServer(extra_server_conf="location /capped/ { limit_rate %dm; }" % rate_mb).start()
        proxy = None
        try:
            if server == "proxy":
                proxy = FaultProxy(("127.0.0.1", nginx.port)).start()
                proxy.rate = rate_mb * MB
                capped_base = proxy.url("/free")
            else:
                capped_base = nginx.url("capped")
            case = "%s-%d-%d" % (server, size_mb, rate_mb)
            capped_store, package = publish_package(work, size_mb, capped_base, "capped-" + case)
            free_store, _ = publish_package(work, size_mb, nginx.url("free"), "free-" + case)
            for where, store in (("capped", capped_store), ("free", free_store)):
                os.makedirs(os.path.dirname(nginx.path(os.path.join(where, package))), exist_ok=True)
                shutil.copyfile(os.path.join(store, package), nginx.path(os.path.join(where, package)))
            url = capped_base + "/" + package
            digest = md5(os.path.join(capped_store, package))
            times = {"update": [], "of it the package": [], "fixed": [], "engine": [], "aria2c -x4": [], "curl": []}
            connections = []
            for _ in range(RUNS):
                fixed.append(fixed_cost())
                seen = len(nginx.access_log())
                seconds, download = whole_update(capped_store, runs)
                times["update"].append(seconds)
                times["of it the package"].append(download)
                if server == "nginx":
                    connections.append(len({e["connection"] for e in nginx.access_log()[seen:]
                                            if e["request"].startswith("GET /capped/")}))
                times["fixed"].append(whole_update(free_store, runs)[0])
                for tool in ("engine", "aria2c -x4", "curl"):
                    if os.path.exists(out):
                        os.remove(out)
                    argv = {"engine": engine_argv(url, out), "aria2c -x4": aria2c(work, url, "capped.bin"),
                            "curl": ["curl", "-sS", "-f", "-o", out, url]}[tool]
                    seconds, ok = timed(argv, PREFIX.env if tool == "engine" else None)
                    if not ok or md5(out) != digest:
                        sys.exit("%s failed on %d MiB at %d MiB/s (%s)" % (tool, size_mb, rate_mb, server))
                    times[tool].append(seconds)
            rows.append((server, size_mb, rate_mb, times, connections))
        finally:
            if proxy:
                proxy.stop()
            nginx.stop()
    report = Report("Servers that cap each connection (nginx limit_rate: a second's worth per answer at once, "
                    "then the rate; the fault proxy: the rate from the first byte)", RUNS)
    report.note("Wine's start and end of a program that does nothing: %s s (median, min–max)" % spread(fixed))
    print("| server | MiB | MiB/s per connection | whole update s | of it the package s | fixed: update "
          "uncapped s | engine's download alone s | aria2c -x4 s | curl s | engine's TCP connections |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for server, size_mb, rate_mb, times, connections in rows:
        print("| %s | %d | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            server, size_mb, rate_mb, spread(times["update"]), spread(times["of it the package"]),
            spread(times["fixed"]), spread(times["engine"]), spread(times["aria2c -x4"]), spread(times["curl"]),
            "%d–%d" % (min(connections), max(connections)) if connections else "-"))
    print()
    for server, size_mb, rate_mb, times, _ in rows:
        update, fixed_cost_ = statistics.median(times["update"]), statistics.median(times["fixed"])
        case = "%s %d MiB at %d MiB/s" % (server, size_mb, rate_mb)
        report.ratio(case + ": update / (1.3 aria2c -x4 + fixed)",
                     update / (1.3 * statistics.median(times["aria2c -x4"]) + fixed_cost_), 1.0)
        report.ratio(case + ": update / (curl + fixed)",
                     update / (statistics.median(times["curl"]) + fixed_cost_), 1.0)
    print()
    return report.finish()


def behind_proxy(work, size):
    """nginx serving a file of `size` bytes and the fault proxy before it:
    (nginx, proxy, url, the output path, the file's MD5)."""
    nginx = NginxServer().start()
    src, digest = file_cache.get(size, 5)
    shutil.copyfile(src, nginx.path("pkg.bin"))
    proxy = FaultProxy(("127.0.0.1", nginx.port)).start()
    return nginx, proxy, proxy.url("/pkg.bin"), os.path.join(work, "pkg.bin"), digest


def resume_table(work):
    size = 50 * MB
    nginx, proxy, url, out, digest = behind_proxy(work, size)
    stall_ms = 1000
    fresh, resumed, parts, cut = [], [], [], []
    try:
        for _ in range(RUNS):
            for case in ("fresh", "resumed", "ten cuts"):
                if os.path.exists(out):
                    os.remove(out)
                proxy.reset_counts()
                proxy.rate = RATE
                if case == "fresh":
                    seconds, ok = timed(engine_argv(url, out), PREFIX.env)
                    fresh.append(seconds)
                elif case == "ten cuts":
                    proxy.cut_at([size * k // 11 for k in range(1, 11)])
                    seconds, ok = timed(engine_argv(url, out), PREFIX.env)
                    ok = ok and proxy.cuts_done == 10
                    cut.append(seconds)
                else:
                    start = time.monotonic()
                    proc = subprocess.Popen(engine_argv(url, out, stall_ms), env=PREFIX.env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    while proxy.served < size // 2 and proc.poll() is None:
                        time.sleep(0.005)
                    proxy.stall()
                    stalled = time.monotonic()
                    proc.wait(timeout=120)
                    first = stalled - start
                    proxy.resume()
                    seconds, ok = timed(engine_argv(url, out), PREFIX.env)
                    resumed.append(seconds)
                    parts.append(first + seconds)
                if not ok or md5(out) != digest:
                    sys.exit("engine failed: %s" % case)
    finally:
        proxy.stop()
        nginx.stop()
    f = statistics.median(fresh)
    report = Report("Resume and cuts, 50 MiB through the fault proxy at 10 MiB/s per connection "
                    "(seconds: median, min–max)", RUNS)
    print("| case | seconds | ratio to its target |")
    print("|---|---|---|")
    print("| fresh | %s | |" % spread(fresh))
    print("| resumed run alone | %s | |" % spread(resumed))
    print("| stalled run (to the stall) + resumed run | %s | %s of fresh + 1 s |" % (
        spread(parts), flag(statistics.median(parts) / (f + 1), 1.0)))
    print("| ten cuts | %s | %s of 1.5 fresh + 10 x 0.1 s |" % (
        spread(cut), flag(statistics.median(cut) / (1.5 * f + 1.0), 1.0)))
    print()
    report.ratio("stalled run + resumed run / (fresh + 1 s)", statistics.median(parts) / (f + 1), 1.0)
    report.ratio("ten cuts / (1.5 fresh + 10 x 0.1 s)", statistics.median(cut) / (1.5 * f + 1.0), 1.0)
    print()
    return report.finish()


def cut_every_table(work):
    # A folder of its own, emptied before each tool's run.
    work = os.path.join(work, "cuts")
    os.makedirs(work)
    nginx, proxy, url, out, digest = behind_proxy(work, SIZE)
    tools = [
        ("engine", engine_argv(url, out), PREFIX.env),
        ("curl -C - (retry loop)", ["curl", "-sS", "-f", "-C", "-", "-o", out, url], None),
        ("aria2c -x4", aria2c(work, url, "pkg.bin"), None),
    ]
    rows = {name: [] for name, _, _ in tools}
    rounds = max(1, RUNS // 3)  # each round is long: a third of the rounds
    try:
        for _ in range(rounds):
            for name, argv, env in tools:
                for f in os.listdir(work):
                    os.remove(os.path.join(work, f))
                proxy.reset_counts()
                proxy.rate = RATE
                proxy.cut_at(range(CUT_EVERY, 20 * SIZE, CUT_EVERY))
                seconds, starts, ok = until_done(argv, env)
                ok = ok and os.path.exists(out) and md5(out) == digest
                rows[name].append((seconds, proxy.served, proxy.cuts_done, starts, ok))
    finally:
        proxy.stop()
        nginx.stop()
    report = Report("%d MiB at 10 MiB/s per connection through the fault proxy, a cut every 30 MB served"
                    % (SIZE // MB), rounds)
    print("| tool | seconds | MB served (last round) | cuts | starts | whole |")
    print("|---|---|---|---|---|---|")
    for name, runs in rows.items():
        seconds = [r[0] for r in runs]
        _, served, cuts, starts, _ = runs[-1]
        print("| %s | %s | %.1f | %d | %d | %s |" % (name, spread(seconds), served / MB, cuts, starts,
                                                      "yes" if all(r[4] for r in runs) else "NO"))
    ratio = statistics.median(r[0] for r in rows["engine"]) / statistics.median(r[0] for r in rows["aria2c -x4"])
    report.ratio("engine / aria2c -x4", ratio, 1.5)
    return report.finish()


def main():
    global PREFIX, FIRST_RETRY, UPDATES_DIR
    if not os.path.exists(QBTOOL):
        sys.exit("missing %s: run scripts/build" % QBTOOL)
    for tool in ("curl", "aria2c", "nginx"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit("missing %s: run scripts/setup" % tool)
    work = tempfile.mkdtemp(prefix="qb-bench-pkg-")
    PREFIX = wine.WinePrefix()
    UPDATES_DIR = os.path.join(work, "updates")
    os.makedirs(UPDATES_DIR)
    missed = 0
    FIRST_RETRY = knows("--first-retry-delay")
    print("load (uptime): %s" % subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    try:
        which = os.environ.get("QB_BENCH_TABLES", "capped,resume,cuts").split(",")
        if "capped" in which:
            missed |= capped_table(work)
        if "resume" in which:
            missed |= resume_table(work)
        if "cuts" in which:
            missed |= cut_every_table(work)
    finally:
        PREFIX.close()
        file_cache.drop()
        shutil.rmtree(work, ignore_errors=True)
    print("load (uptime): %s" % subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    return missed


if __name__ == "__main__":
    with update_host_lock():
        sys.exit(main())
