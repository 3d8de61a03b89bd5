#!/usr/bin/python3
"""The reference server under load: tools/update_server (with its query log
and status page on) against nginx with the configuration tools/publish
--nginx-conf writes (with its JSON access log), both answering the same
manifest query on 127.0.0.1, measured with wrk.

Two loads, each case once per interleaved round:
- 16 keep-alive connections (wrk -c16): requests a second and the p50 and
  p99 latency; the server's targets are at least 25 % of nginx's rate and a
  p99 under 2 ms;
- 200 clients at once, as after a network outage: 200 connections opened
  together, each sending one query and reading its answer, BURSTS times
  in a round; the time of each from its connect to its answer's last
  byte, with a p99 under 0.5 s as the target (a listen backlog smaller than
  the burst drops connection attempts, which the client's kernel repeats
  only after a second). Connections refused or not answered within 30 s
  count as errors.

QB_BENCH_SERVER names another tools/update_server to measure (an older one
for a before/after table); QB_BENCH_SECONDS the length of one wrk run
(default 3); QB_BENCH_RUNS the rounds (default 7).
"""
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from bench.benchlib.rounds import SPREAD_HEADER, Report, interleaved, median, spread

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.environ.get("QB_BENCH_SERVER", os.path.join(ROOT, "tools", "update_server"))
PUBLISH = os.path.join(ROOT, "tools", "publish")
SECONDS = float(os.environ.get("QB_BENCH_SECONDS", "3"))
PYTHON = "/usr/bin/python3"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
WRK = shutil.which("wrk") or "/usr/bin/wrk"
MACHINE = "%050X" % 0x5EED
QUERY = ("/update.php?a=r&m=%s&v=1.0.0.0&s=home&instapp=0&nocache=0x%%20%%201234567"
         % MACHINE)
KEEP_ALIVE = 16
CLIENTS = 200
BURSTS = 5
BURST_LIMIT = 30.0
RATE_SHARE = 0.25
KEEP_ALIVE_P99 = 0.002
CLIENTS_P99 = 0.5


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, proc):
    import socket
    end = time.monotonic() + 20
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError("server ended: %s" % proc.args)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("no server on port %d" % port)


def make_store(work, port):
    store = os.path.join(work, "store")
    conf = os.path.join(work, "store.conf")
    src = os.path.join(work, "src")
    os.makedirs(src)
    with open(os.path.join(src, "a.txt"), "w") as f:
        f.write("a" * 1000)
    for version in ("1.0.0.0", "1.1.0.0"):
        subprocess.run([PYTHON, PUBLISH, src, "--store", store, "--channel", "home",
                        "--version", version, "--base-url", "http://127.0.0.1:%d" % port,
                        "--nginx-conf", conf, "--nginx-listen", "127.0.0.1:%d" % port,
                        "--nginx-log", os.path.join(work, "nginx-access.log")],
                       check=True, stdout=subprocess.DEVNULL)
    return store, conf


def start_nginx(work, conf, port):
    os.chmod(work, 0o755)
    main_conf = os.path.join(work, "nginx.conf")
    with open(main_conf, "w") as f:
        f.write("""user www-data;
worker_processes auto;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 1024; }
http { include %(conf)s; }
""" % {"w": work, "conf": conf})
    proc = subprocess.Popen([NGINX, "-c", main_conf, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    wait_for(port, proc)
    return proc


def start_server(work, store, port):
    log = os.path.join(work, "queries.jsonl")
    proc = subprocess.Popen([PYTHON, SERVER, "--store", store, "--port", str(port),
                             "--log", log, "--status"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    wait_for(port, proc)
    return proc


_UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}


def wrk(port, connections, close):
    """(requests a second, p50 s, p99 s, errors) of one wrk run."""
    argv = [WRK, "-t", "4", "-c", str(connections), "-d", "%gs" % SECONDS, "--timeout", "5s",
            "--latency", "http://127.0.0.1:%d%s" % (port, QUERY)]
    if close:
        argv[1:1] = ["-H", "Connection: close"]
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([0-9.]+)", out).group(1))
    latency = {p: float(v) * _UNITS[u] for p, v, u in
               re.findall(r"^\s+(50|99)%\s+([0-9.]+)(us|ms|s|m)\s*$", out, re.M)}
    errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
    errors += int((re.search(r"Non-2xx or 3xx responses: (\d+)", out) or [0, 0])[1])
    return rate, latency["50"], latency["99"], errors


def burst(port, clients=CLIENTS):
    """(seconds of each client from connect to answer, errors) of `clients`
    connections opened at once, each with one query."""
    import socket
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
               % QUERY).encode("ascii")
    sel = selectors.DefaultSelector()
    start = time.perf_counter()
    for _ in range(clients):
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        sel.register(sock, selectors.EVENT_WRITE, [b""])
    times, errors = [], 0
    while sel.get_map() and time.perf_counter() - start < BURST_LIMIT:
        for key, events in sel.select(timeout=1):
            sock, got = key.fileobj, key.data
            try:
                if events & selectors.EVENT_WRITE:
                    sock.sendall(request)
                    sel.modify(sock, selectors.EVENT_READ, got)
                    continue
                chunk = sock.recv(65536)
            except OSError:
                chunk, errors = None, errors + 1
            if chunk:
                got[0] += chunk
                continue
            # The server ends the connection after the answer (Connection: close).
            if chunk is not None:
                if got[0].startswith(b"HTTP/1.1 200"):
                    times.append(time.perf_counter() - start)
                else:
                    errors += 1
            sel.unregister(sock)
            sock.close()
    errors += len(sel.get_map())
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return times, errors


def bursts(port):
    """(p50 s, p99 s, errors) over BURSTS bursts."""
    times, errors = [], 0
    for _ in range(BURSTS):
        t, e = burst(port)
        times += t
        errors += e
    times.sort()
    if not times:
        return BURST_LIMIT, BURST_LIMIT, errors
    return times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))], errors


def main():
    for tool in (WRK, NGINX):
        if not os.path.exists(tool):
            print("missing %s: run scripts/setup" % tool)
            return 1
    work = tempfile.mkdtemp(prefix="qb-bench-server-")
    procs = []
    try:
        nginx_port, server_port = free_port(), free_port()
        store, conf = make_store(work, nginx_port)
        procs.append(start_nginx(work, conf, nginx_port))
        procs.append(start_server(work, store, server_port))
        ports = {"nginx": nginx_port, "update_server": server_port}
        report = Report("update server against nginx, one manifest query")
        report.note("server: %s" % SERVER)
        runs = interleaved({name: (lambda p=port: wrk(p, KEEP_ALIVE, False))
                            for name, port in ports.items()})
        rows = [[name] + spread([v[0] for v in values], "%.0f")
                + spread([v[1] * 1000 for v in values], "%.2f")
                + spread([v[2] * 1000 for v in values], "%.2f")
                + [str(sum(v[3] for v in values))] for name, values in runs.items()]
        report.note("%d keep-alive connections, %g s each:" % (KEEP_ALIVE, SECONDS))
        report.table(["server"] + ["req/s " + h for h in SPREAD_HEADER]
                     + ["p50 ms " + h for h in SPREAD_HEADER]
                     + ["p99 ms " + h for h in SPREAD_HEADER] + ["errors"], rows)
        ours = runs["update_server"]
        share = median([v[0] for v in ours]) / median([v[0] for v in runs["nginx"]])
        report.at_least("update_server rate / nginx rate, %d connections" % KEEP_ALIVE, share,
                        RATE_SHARE)
        report.ratio("update_server p99, %d connections" % KEEP_ALIVE,
                     median([v[2] for v in ours]) * 1000, KEEP_ALIVE_P99 * 1000, " ms")

        runs = interleaved({name: (lambda p=port: bursts(p)) for name, port in ports.items()})
        rows = [[name] + spread([v[0] * 1000 for v in values], "%.1f")
                + spread([v[1] * 1000 for v in values], "%.1f")
                + [str(sum(v[2] for v in values))] for name, values in runs.items()]
        report.note("\n%d clients at once, one query each, %d bursts a round:"
                    % (CLIENTS, BURSTS))
        report.table(["server"] + ["p50 ms " + h for h in SPREAD_HEADER]
                     + ["p99 ms " + h for h in SPREAD_HEADER] + ["errors"], rows)
        report.ratio("update_server p99, %d clients at once" % CLIENTS,
                     median([v[1] for v in runs["update_server"]]), CLIENTS_P99, " s")
        return report.finish()
    finally:
        for proc in procs:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            proc.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
