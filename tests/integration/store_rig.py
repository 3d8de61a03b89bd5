"""A release store for the tests of tools/publish, tools/rollout and
tools/update_server: publishing from a tree of files, the reference server
as a child process with its JSON log, and manifests read back."""
import concurrent.futures
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.servers.common import free_port  # noqa: E402,F401
from tests.servers.nginx import NginxServer  # noqa: E402
PYTHON = "/usr/bin/python3"
PUBLISH = os.path.join(ROOT, "tools", "publish")
SERVER = os.path.join(ROOT, "tools", "update_server")
ROLLOUT = os.path.join(ROOT, "tools", "rollout")
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def publish(source, store, version, channel="home", base_url="http://127.0.0.1:9/", *extra):
    return subprocess.run([PYTHON, PUBLISH, str(source), "--store", str(store),
                           "--channel=" + channel, "--version=" + version,
                           "--base-url=" + base_url, *extra],
                          capture_output=True, text=True, timeout=60)


def rollout(store, version, percent, channel="home", *extra):
    return subprocess.run([PYTHON, ROLLOUT, "--store", str(store), "--channel=" + channel,
                           "--version=" + version, str(percent), *extra],
                          capture_output=True, text=True, timeout=60)


def make_tree(root, files):
    for name, data in files.items():
        p = root / name
        if name.endswith("/"):
            p.mkdir(parents=True, exist_ok=True)
            continue
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    return root


class Server:
    def __init__(self, store, tmp, *extra):
        self.port_file = tmp / ("port-%d" % id(self))
        self.log = tmp / ("log-%d.jsonl" % id(self))
        self.proc = subprocess.Popen([PYTHON, SERVER, "--store", str(store), "--port-file",
                                      str(self.port_file), "--log", str(self.log), *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        end = time.monotonic() + 20
        while not self.port_file.exists():
            assert self.proc.poll() is None, self.proc.stderr.read()
            assert time.monotonic() < end, "server did not start"
            time.sleep(0.02)
        self.port = int(self.port_file.read_text())
        self.base = "http://127.0.0.1:%d" % self.port

    def get(self, path, headers=None, method="GET"):
        req = urllib.request.Request(self.base + path, headers=headers or {}, method=method)
        try:
            with NO_PROXY.open(req, timeout=10) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def query(self, **values):
        q = "&".join("%s=%s" % kv for kv in values.items())
        return self.get("/update.php?" + q)

    def log_entries(self, kind=None):
        if not self.log.exists():
            return []
        entries = [json.loads(l) for l in self.log.read_text().splitlines()]
        return [e for e in entries if kind is None or e["kind"] == kind]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            return self.proc.wait(timeout=15)
        return self.proc.returncode


SERVED_ROOT = "/tmp/qb-served"


def served_folder():
    """A new, empty folder that nginx's workers (www-data) can reach.
    pytest's own temporary folders are private (0700), and every pytest run
    that starts makes them so again, so a store that nginx serves lives
    here instead; remove it with shutil.rmtree when done."""
    os.makedirs(SERVED_ROOT, exist_ok=True)
    os.chmod(SERVED_ROOT, 0o755)
    folder = tempfile.mkdtemp(prefix="store-", dir=SERVED_ROOT)
    os.chmod(folder, 0o755)
    return pathlib.Path(folder)


@pytest.fixture
def store():
    s = served_folder()
    yield s
    shutil.rmtree(s, ignore_errors=True)


@pytest.fixture
def server(store, tmp_path):
    srv = Server(store, tmp_path)
    yield srv
    srv.stop()


def manifest_values(body):
    text = body.decode("ascii")
    assert text.startswith("[main]\r\n") and text.endswith("\r\n")
    assert "\n" not in text.replace("\r\n", "")  # CR LF only
    return dict(line.split("=", 1) for line in text.split("\r\n")[1:] if line)


def query_path(v, m, s="home"):
    """The query as the updater formats it (nothing in these values needs
    escaping)."""
    return "/update.php?a=r&m=%s&v=%s&s=%s&instapp=0&nocache=0x%%20%%201234567" % (m, v, s)


def fetch_all(port, paths, workers=2):
    """Bodies of GET `paths` from 127.0.0.1:port, in order, over a few
    keep-alive connections."""
    bodies = [None] * len(paths)

    def work(first):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            for i in range(first, len(paths), workers):
                conn.request("GET", paths[i])
                reply = conn.getresponse()
                body = reply.read()
                assert reply.status == 200, (paths[i], reply.status)
                bodies[i] = body
        finally:
            conn.close()

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for f in [pool.submit(work, w) for w in range(workers)]:
            f.result()
    return bodies


def nginx_arguments(conf, port):
    """tools/publish and tools/rollout switches that write the nginx
    configuration of the store to `conf`, listening on `port`, with its
    access log beside it."""
    return ["--nginx-conf", str(conf), "--nginx-listen", "127.0.0.1:%d" % port,
            "--nginx-log", nginx_log(conf)]


def nginx_log(conf):
    return str(conf) + ".log"


def reachable_by_others(path):
    """Whether every folder above `path` lets others through."""
    path = os.path.abspath(path)
    while path != os.path.dirname(path):
        path = os.path.dirname(path)
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
    return True


def start_nginx(conf):
    """Real nginx serving the configuration that the tools wrote to `conf`;
    the store it serves must lie where www-data reaches (served_folder)."""
    root = re.search(r'^\s*root "([^"]*)";', open(conf).read(), re.M).group(1)
    assert reachable_by_others(os.path.join(root, "x")), \
        "nginx's workers cannot reach %s: publish into store_rig.served_folder()" % root
    return NginxServer(http_conf="include %s;" % conf, access_log=nginx_log(conf)).start()
