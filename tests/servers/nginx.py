"""nginx as a real static file server for the tests (byte ranges, keep-alive,
HTTPS), run in the foreground from a generated config in a temporary
directory. Every request lands in an access log that tests can read.

    server = NginxServer(tls=ca).start()     # ca: a TestCA, or None
    url = server.add_file("a.zip", data)
    url, md5 = server.add_large_file("big.bin", 300 << 20, seed=1)
    server.url("a.zip"), server.https_url("a.zip")   # https on localhost
    server.access_log()    # [{"request": "GET /a.zip HTTP/1.1", "status": 206,
                           #   "bytes": 100, "range": "bytes=0-99", ...}]
    server.stop()

http_conf is put into the http block as it is, for a server block of the
test's own (such as the one tools/publish --nginx-conf writes).

Started as root, nginx runs its workers as www-data, as Debian's own
configuration does: they read only what is readable by others, so a store
file written with a private mode answers 403 here as it would in production,
and what such a block serves must lie in a folder they can reach (not in
pytest's private temporary folders: see store_rig.served_folder).
"""
import json
import os
import shutil
import signal
import tempfile
import time

from .common import (ChildProcess, ChildServer, ServedFiles, StartError, free_port,
                     start_retrying_taken_ports, wait_for_port)

__all__ = ["NginxServer", "StockNginx"]

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

WORKER_USER = "www-data"

_LOG_FIELDS = ["connection", "connection_requests", "request", "status", "bytes",
               "range", "user_agent", "via", "request_time"]


class NginxServer(ChildServer, ServedFiles):
    own_prefix = True  # relative paths and temporary files in self.dir
    def __init__(self, tls=None, limit_rate=None, workers=2, extra_server_conf="", http_conf="",
                 access_log=None):
        self.tls = tls
        self.access_log_path = access_log
        self.http_conf = http_conf
        self.limit_rate = limit_rate
        self.workers = workers
        self.extra_server_conf = extra_server_conf
        self.dir = tempfile.mkdtemp(prefix="qb-nginx-")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(self.root)
        os.chmod(self.dir, 0o755)
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.dir, "tmp", sub))
        self.port = None
        self.https_port = None
        self.host = "127.0.0.1"
        self.child = None

    def _config(self):
        d = self.dir
        fields = ["$connection", "$connection_requests", '"$request"', "$status",
                  "$body_bytes_sent", '"$http_range"', '"$http_user_agent"', '"$http_via"',
                  "$request_time"]
        listen = "listen 127.0.0.1:%d;\n" % self.port
        tls = ""
        if self.tls:
            listen += "    listen 127.0.0.1:%d ssl;\n" % self.https_port
            tls = ("ssl_certificate %s;\n    ssl_certificate_key %s;\n"
                   % (self.tls.cert_pem, self.tls.key_pem))
        rate = "limit_rate %s;\n" % self.limit_rate if self.limit_rate else ""
        user = "user %s;\n" % WORKER_USER if os.geteuid() == 0 else ""
        return f"""{user}worker_processes {self.workers};
error_log {d}/error.log info;
pid {d}/nginx.pid;
events {{ worker_connections 512; }}
http {{
  log_format qb '{" ".join(fields)}';
  access_log {d}/access.log qb;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  types {{
    application/zip zip;
    application/metalink+xml metalink;
    text/plain txt ini;
    text/html html;
  }}
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 30;
  {self.http_conf}
  server {{
    {listen}
    server_name localhost 127.0.0.1;
    {tls}
    root {self.root};
    {rate}
    {self.extra_server_conf}
    location / {{ }}
  }}
}}
"""

    def start(self, attempts=5):
        start_retrying_taken_ports("nginx", attempts, self._launch_on_free_ports,
                                   taken=("Address already in use",))
        return self

    def _launch_on_free_ports(self):
        self.port = free_port()
        self.https_port = free_port() if self.tls else None
        if self._launch(self._config(), [self.port] + [self.https_port] * bool(self.tls)):
            return None
        return self._failure

    def _launch(self, config, ports):
        """Starts nginx on `config`; True once it listens on every port."""
        # A JSON log may be shared with an earlier server: this one's lines
        # are those after its start.
        self.access_log_start = (os.path.getsize(self.access_log_path)
                                 if self.access_log_path and os.path.exists(self.access_log_path)
                                 else 0)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(config)
        for name in ("error.log", "access.log", "stderr.log"):
            p = os.path.join(self.dir, name)
            if os.path.exists(p):
                os.remove(p)
        prefix = ["-p", self.dir] if self.own_prefix else []
        self.child = ChildProcess([NGINX, "-c", conf, *prefix, "-e",
                                   os.path.join(self.dir, "error.log"), "-g", "daemon off;"],
                                  log_path=os.path.join(self.dir, "stderr.log"))
        if all(wait_for_port(self.host, port, 5, self.child) for port in ports):
            return True
        self._failure = self.child.output() + self._read("error.log")
        self.child.stop()
        self.child = None
        return False

    def worker_pids(self):
        """The process ids of nginx's workers (the master's children)."""
        found = set()
        for name in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[1]) == self.child.pid:
                found.add(int(name))
        return found

    def reload(self, timeout=30):
        """Reads the configuration again, as `nginx -s reload` does, and
        returns once every worker of the old configuration has ended: until
        then an old worker may still take a new connection."""
        old = self.worker_pids()
        os.kill(self.child.pid, signal.SIGHUP)
        end = time.monotonic() + timeout
        while old & self.worker_pids() or not self.worker_pids():
            if time.monotonic() > end:
                raise StartError("nginx's old workers did not end: " + self.error_log()[-2000:])
            time.sleep(0.05)

    def _read(self, name):
        p = os.path.join(self.dir, name)
        if not os.path.exists(p):
            return ""
        with open(p, "rb") as f:
            return f.read().decode("utf-8", "replace")

    @property
    def base_url(self):
        return "http://%s:%d" % (self.host, self.port)

    def url(self, name=""):
        return "%s/%s" % (self.base_url, name.lstrip("/"))

    def https_url(self, name=""):
        if not self.tls:
            raise RuntimeError("this nginx has no TLS listener")
        return "https://localhost:%d/%s" % (self.https_port, name.lstrip("/"))

    def error_log(self):
        return self._read("error.log")

    def access_log(self):
        """Entries of the access log (or of the JSON log given as
        access_log), oldest first."""
        if self.access_log_path:
            with open(self.access_log_path, encoding="utf-8") as f:
                f.seek(self.access_log_start)
                return [_json_log_entry(line) for line in f if line.strip()]
        return [_parse_log_line(line) for line in self._read("access.log").splitlines()]


class StockNginx(NginxServer):
    """Debian's own /etc/nginx/nginx.conf (workers as www-data) with the
    configuration at `include` in place of its conf.d and sites-enabled
    folders; only its pid and log paths are moved into the temporary
    folder. `port` is the one the included configuration listens on."""

    STOCK = "/etc/nginx/nginx.conf"
    own_prefix = False  # its modules and temporary folders where Debian puts them

    def __init__(self, include, port):
        super().__init__()
        self.include = include
        self.stock_port = port

    def _config(self):
        text = open(self.STOCK).read()
        moved = {"pid": "pid %s/nginx.pid;" % self.dir,
                 "error_log": "error_log %s/error.log;" % self.dir,
                 "access_log": "access_log %s/access.log;" % self.dir}
        out = []
        for line in text.splitlines():
            words = line.split()
            if words and words[0] in moved:
                line = moved[words[0]]
            elif words[:1] == ["include"] and ("conf.d" in line or "sites-enabled" in line):
                line = "include %s;" % self.include if "conf.d" in line else ""
            out.append(line)
        return "\n".join(out) + "\n"

    def start(self, attempts=1):
        self.port = self.stock_port
        if not self._launch(self._config(), [self.port]):
            raise StartError("nginx did not start: " + self._failure[-2000:])
        return self


def _json_log_entry(line):
    """A line of tools/publish --nginx-conf's JSON log, with the names and
    empty values of _parse_log_line."""
    entry = json.loads(line)
    for key in ("range",):
        if entry.get(key) == "":
            entry[key] = None
    return entry


def _parse_log_line(line):
    values = []
    i = 0
    while i < len(line):
        if line[i] == " ":
            i += 1
            continue
        if line[i] == '"':
            j = line.index('"', i + 1)
            while line[j - 1] == "\\":
                j = line.index('"', j + 1)
            values.append(line[i + 1:j])
            i = j + 1
        else:
            j = line.find(" ", i)
            j = len(line) if j < 0 else j
            values.append(line[i:j])
            i = j
    entry = dict(zip(_LOG_FIELDS, values))
    for key in ("connection", "connection_requests", "status", "bytes"):
        if key in entry:
            entry[key] = int(entry[key])
    for key in ("range", "user_agent", "via"):
        if entry.get(key) == "-":
            entry[key] = None
    return entry
